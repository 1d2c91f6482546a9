#include "options.h"

#include <gtest/gtest.h>

namespace {

using veltrane::tool::Kind;
using veltrane::tool::Options;
using veltrane::tool::Parsed;

Parsed parse(std::vector<const char *> args, Options &options, std::string &text)
{
    args.insert(args.begin(), "veltrane");
    return veltrane::tool::parse_options(static_cast<int>(args.size()), args.data(), options,
                                         text);
}

TEST(Options, FiltersInTheOrderGiven)
{
    Options o;
    std::string text;
    ASSERT_EQ(parse({"--veltrane", "20", "--bandpass", "48,10", "--supersmoother=10",
                     "--highpass", "48", "--veltrane", "5", "-"},
                    o, text),
              Parsed::run)
        << text;
    std::vector<std::string> names;
    for (const auto &f : o.filters)
        names.push_back(f.name());
    EXPECT_EQ(names, (std::vector<std::string>{"Veltrane(20)", "BandPass(48,10)",
                                               "SuperSmoother(10)", "HighPass(48)",
                                               "Veltrane(5)"}));
    EXPECT_EQ(o.filters[1].kind, Kind::band_pass);
    EXPECT_EQ(o.filters[1].period, 48);
    EXPECT_EQ(o.filters[1].period2, 10);
    EXPECT_EQ(o.input, "-");
    EXPECT_FALSE(o.output);
    ASSERT_EQ(parse({"--veltrane", "20", "-o", "-", "-"}, o, text), Parsed::run) << text;
    EXPECT_EQ(o.output, "-");
    EXPECT_EQ(o.column.name, "Close");
    EXPECT_EQ(o.column.missing, veltrane::csv::Missing::error);
}

TEST(Options, ColumnOutputAndMissing)
{
    Options o;
    std::string text;
    ASSERT_EQ(parse({"-c", "Adj Close", "-o", "out.csv", "--missing", "previous",
                     "--highpass=3", "in.csv"},
                    o, text),
              Parsed::run)
        << text;
    EXPECT_EQ(o.column.name, "Adj Close");
    EXPECT_EQ(o.output, "out.csv");
    EXPECT_EQ(o.column.missing, veltrane::csv::Missing::previous);
    EXPECT_EQ(o.filters.at(0).period, 3);
    EXPECT_EQ(o.input, "in.csv");
}

TEST(Options, FollowReadsStandardInputUnlessGivenAFile)
{
    Options o;
    std::string text;
    ASSERT_EQ(parse({"--veltrane", "20", "-"}, o, text), Parsed::run) << text;
    EXPECT_FALSE(o.follow);
    ASSERT_EQ(parse({"--follow", "--veltrane", "20"}, o, text), Parsed::run) << text;
    EXPECT_TRUE(o.follow);
    EXPECT_EQ(o.input, "-");
    ASSERT_EQ(parse({"--follow", "--veltrane", "20", "in.csv", "-o", "out.csv"}, o, text),
              Parsed::run)
        << text;
    EXPECT_EQ(o.input, "in.csv");
    EXPECT_EQ(o.output, "out.csv");
}

TEST(Options, AnyPeriodPassesPeriodsBelowOne)
{
    Options o;
    std::string text;
    ASSERT_EQ(parse({"--highpass=-3", "--veltrane", "0", "--bandpass", "-2147483648,0",
                     "--any-period", "-"},
                    o, text),
              Parsed::run)
        << text;
    ASSERT_EQ(o.filters.size(), 3u);
    EXPECT_EQ(o.filters[0].period, -3);  // the library takes any 32-bit period
    EXPECT_EQ(o.filters[1].period, 0);
    EXPECT_EQ(o.filters[2].period, -2147483647 - 1);
    EXPECT_EQ(o.filters[2].period2, 0);
    ASSERT_EQ(parse({"--veltrane", "1", "--bandpass", "1,1", "-"}, o, text), Parsed::run)
        << text;  // 1 is the smallest period taken without it
}

TEST(Options, RejectsBadCommandLines)
{
    struct Case {
        std::vector<const char *> args;
        const char *message;
    };
    const Case cases[] = {
        {{"--veltrane", "20.5", "-"}, "\"20.5\" is not an integer"},
        {{"--veltrane", "x", "-"}, "\"x\" is not an integer"},
        {{"--veltrane", "", "-"}, "is not an integer"},
        {{"--veltrane", " 5", "-"}, "is not an integer"},
        {{"--highpass", "2147483648", "-"}, "outside the 32-bit range"},
        {{"--highpass=-2147483649", "-"}, "outside the 32-bit range"},
        {{"--bandpass", "48", "-"}, "expected two periods HP,SS"},
        {{"--bandpass", "48,", "-"}, "is not an integer"},
        {{"--bandpass", "48,10,3", "-"}, "\"10,3\" is not an integer"},
        {{"--bogus", "-"}, "--bogus"},
        {{"--veltrane", "20"}, "input is required"},
        {{"-"}, "no filter given"},
        {{"--missing", "maybe", "--veltrane", "20", "-"}, "maybe"},
        {{"--veltrane", "0", "-"}, "--veltrane: period 0 is below 1"},
        {{"--highpass=-5", "-"}, "--highpass: period -5 is below 1"},
        {{"--supersmoother", "-2147483648", "-"}, "period -2147483648 is below 1"},
        {{"--bandpass", "0,10", "-"}, "--bandpass: high-pass period 0 is below 1"},
        {{"--bandpass", "48,-1", "-"}, "--bandpass: smoothing period -1 is below 1"},
        {{"--veltrane", "0", "-"}, "--any-period"},
        {{"--veltrane", "\x1b[2J\x07", "-"}, "period \"\\x1B[2J\\x07\" is not an integer"},
        {{"--bandpass", "\x01", "-"}, "got \"\\x01\""},
        {{"--missing", "\x1b]0;x\x07", "--veltrane", "20", "-"}, "\\x1B]0;x\\x07"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        Options o;
        std::string text;
        EXPECT_EQ(parse(c.args, o, text), Parsed::error);
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
}

TEST(Options, PeriodRange)
{
    std::int32_t p = 0;
    EXPECT_FALSE(veltrane::tool::parse_period("2147483647", p));
    EXPECT_EQ(p, 2147483647);
    EXPECT_FALSE(veltrane::tool::parse_period("-2147483648", p));
    EXPECT_EQ(p, -2147483647 - 1);
    EXPECT_FALSE(veltrane::tool::parse_period("+7", p));
    EXPECT_EQ(p, 7);
    EXPECT_TRUE(veltrane::tool::parse_period("+-7", p));
}

TEST(Options, HelpShowsEveryOptionAndAnExample)
{
    Options o;
    std::string text;
    ASSERT_EQ(parse({"--help"}, o, text), Parsed::help);
    for (const char *s : {"--veltrane", "--supersmoother", "--highpass", "--bandpass",
                          "--column", "--output", "--missing", "--any-period", "--follow",
                          "--version",
                          "Example:"})
        EXPECT_NE(text.find(s), std::string::npos) << s;
}

}  // namespace
