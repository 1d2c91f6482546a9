/*
 * Checks how command-line arguments become an Options value, or a refusal whose text tells the
 * user what is wrong. Except for the test of parse_period, the tests go through the parse helper,
 * which supplies the program name and calls parse_options. The result code says whether to run,
 * show help or report an error, and the text string carries the message. Accepted lines are
 * checked field by field in Options, refused ones by their message. Tables of cases use a new
 * Options per case, but several tests parse repeatedly into one, so there a later line must parse
 * correctly over the values an earlier one left.
 */
#include "options.h"

#include <gtest/gtest.h>

namespace {

using veltrane::tool::Kind;
using veltrane::tool::Options;
using veltrane::tool::Parsed;

// The vector is taken by value because the program name is inserted into it. The caller's options
// and text are passed straight through and not cleared here, so a test that calls this twice with
// the same objects relies on parse_options to overwrite them.
Parsed parse(std::vector<const char *> args, Options &options, std::string &text)
{
    args.insert(args.begin(), "veltrane");
    // The array has no null pointer after its last argument, unlike the argv of main, so the
    // parser has to stop by the count alone.
    return veltrane::tool::parse_options(static_cast<int>(args.size()), args.data(), options,
                                         text);
}

TEST(Options, FiltersInTheOrderGiven)
{
    Options o;
    std::string text;
    // Mixes the two spellings of an option's value, a separate argument and one joined by "=", and
    // gives --veltrane twice with other filters between.
    ASSERT_EQ(parse({"--veltrane", "20", "--bandpass", "48,10", "--supersmoother=10",
                     "--highpass", "48", "--veltrane", "5", "-"},
                    o, text),
              Parsed::run)
        << text;
    std::vector<std::string> names;
    for (const auto &f : o.filters)
        names.push_back(f.name());
    // The order holds across kinds, and the second --veltrane adds a filter at the end instead of
    // replacing or joining the first.
    EXPECT_EQ(names, (std::vector<std::string>{"Veltrane(20)", "BandPass(48,10)",
                                               "SuperSmoother(10)", "HighPass(48)",
                                               "Veltrane(5)"}));
    EXPECT_EQ(o.filters[1].kind, Kind::band_pass);
    EXPECT_EQ(o.filters[1].period, 48);
    EXPECT_EQ(o.filters[1].period2, 10);
    EXPECT_EQ(o.input, "-");
    // An output that was not given tests false, which is distinct from an output of "-" given
    // explicitly, as in the next call.
    EXPECT_FALSE(o.output);
    // The first "-" is the value of -o and the second is the input, so a lone dash must be
    // consumed by an option that is waiting for a value.
    ASSERT_EQ(parse({"--veltrane", "20", "-o", "-", "-"}, o, text), Parsed::run) << text;
    EXPECT_EQ(o.output, "-");
    // Neither the column nor the missing-value policy was given, so these are the defaults.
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
    // The at() call throws if no filter was stored, so the test fails there instead of reading
    // past the end of the vector.
    EXPECT_EQ(o.filters.at(0).period, 3);
    EXPECT_EQ(o.input, "in.csv");
}

TEST(Options, FollowReadsStandardInputUnlessGivenAFile)
{
    Options o;
    std::string text;
    ASSERT_EQ(parse({"--veltrane", "20", "-"}, o, text), Parsed::run) << text;
    EXPECT_FALSE(o.follow);
    // No input is named here: --follow alone makes it "-". Without --follow the same line is an
    // error, "input is required", in RejectsBadCommandLines.
    ASSERT_EQ(parse({"--follow", "--veltrane", "20"}, o, text), Parsed::run) << text;
    EXPECT_TRUE(o.follow);
    EXPECT_EQ(o.input, "-");
    // The input file may stand before a later option: "in.csv" is still the input although -o and
    // its value follow it.
    ASSERT_EQ(parse({"--follow", "--veltrane", "20", "in.csv", "-o", "out.csv"}, o, text),
              Parsed::run)
        << text;
    EXPECT_EQ(o.input, "in.csv");
    EXPECT_EQ(o.output, "out.csv");
}

TEST(Options, CheckpointsOfTheFollowMode)
{
    Options o;
    std::string text;
    ASSERT_EQ(parse({"--follow", "--veltrane", "20"}, o, text), Parsed::run) << text;
    EXPECT_FALSE(o.state);
    EXPECT_FALSE(o.resume);
    // These are the values in force when no checkpoint option is given; the next call shows that 0
    // is accepted as a row count and a fraction as seconds.
    EXPECT_EQ(o.state_every, 100000u);
    EXPECT_EQ(o.state_seconds, 1.0);
    ASSERT_EQ(parse({"--follow", "--veltrane", "20", "--state", "s.vst", "--resume",
                     "--state-every", "0", "--state-seconds", "0.25"},
                    o, text),
              Parsed::run)
        << text;
    EXPECT_EQ(o.state, "s.vst");
    EXPECT_TRUE(o.resume);
    EXPECT_EQ(o.state_every, 0u);
    // Exact comparison works because 0.25, like the default 1.0, has an exact binary
    // representation; a value such as 0.1 would depend on how it is parsed and rounded.
    EXPECT_EQ(o.state_seconds, 0.25);
}

TEST(Options, TheOrderOfTheRows)
{
    using veltrane::csv::DateCheck;
    Options o;
    std::string text;
    ASSERT_EQ(parse({"--veltrane", "20", "-"}, o, text), Parsed::run) << text;
    EXPECT_FALSE(o.reverse);
    EXPECT_FALSE(o.column.newest_first);
    EXPECT_EQ(o.column.dates, DateCheck::first_column);
    ASSERT_EQ(parse({"--veltrane", "20", "--reverse", "--date-column", "Trade date", "-"}, o,
                    text),
              Parsed::run)
        << text;
    EXPECT_TRUE(o.reverse);
    // One option sets two fields, reverse and column.newest_first. Code that fills Options by
    // hand, as the tests of run do, has to set both.
    EXPECT_TRUE(o.column.newest_first);
    EXPECT_EQ(o.column.dates, DateCheck::named);
    EXPECT_EQ(o.column.date_column, "Trade date");
    // Both --reverse with --follow and --date-column with --no-date-check are refused on one
    // command line. The previous call set --reverse and --date-column in this same object, so this
    // call passes only if those leftovers do not count.
    ASSERT_EQ(parse({"--veltrane", "20", "--no-date-check", "--follow"}, o, text), Parsed::run)
        << text;
    EXPECT_EQ(o.column.dates, DateCheck::none);
}

TEST(Options, PeriodListsAndRanges)
{
    struct Case {
        std::vector<const char *> args;
        std::vector<std::string> names;
    };
    // A range includes its last period only when the step lands on it: 5:21:5 gives 5, 10, 15, 20,
    // since 25 is above 21. With 2147483646:2147483647:5 the next value would not fit in 32 bits,
    // so stepping must end without overflow. Lists keep their written order and are not sorted.
    // For --bandpass the comma separates the two periods, and the second varies fastest: -1:0,0:1
    // gives (-1,0), (-1,1), (0,0), (0,1).
    const Case cases[] = {
        {{"--veltrane", "10,20,30"}, {"Veltrane(10)", "Veltrane(20)", "Veltrane(30)"}},
        {{"--highpass", "5:20:5"}, {"HighPass(5)", "HighPass(10)", "HighPass(15)", "HighPass(20)"}},
        {{"--highpass", "5:21:5"}, {"HighPass(5)", "HighPass(10)", "HighPass(15)", "HighPass(20)"}},
        {{"--supersmoother=7:9,2,+3:3"},
         {"SuperSmoother(7)", "SuperSmoother(8)", "SuperSmoother(9)", "SuperSmoother(2)",
          "SuperSmoother(3)"}},
        {{"--veltrane", "2147483646:2147483647:5"}, {"Veltrane(2147483646)"}},
        {{"--bandpass", "20:40:10,10", "--bandpass", "48,9:10"},
         {"BandPass(20,10)", "BandPass(30,10)", "BandPass(40,10)", "BandPass(48,9)",
          "BandPass(48,10)"}},
        {{"--any-period", "--veltrane", "-2:0", "--bandpass", "-1:0,0:1"},
         {"Veltrane(-2)", "Veltrane(-1)", "Veltrane(0)", "BandPass(-1,0)", "BandPass(-1,1)",
          "BandPass(0,0)", "BandPass(0,1)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());  // some cases are a single argument
        Options o;
        std::string text;
        // The cases leave out the input and are const, so "-" is appended to a copy.
        std::vector<const char *> args = c.args;
        args.push_back("-");
        ASSERT_EQ(parse(args, o, text), Parsed::run) << text;
        std::vector<std::string> names;
        for (const auto &f : o.filters)
            names.push_back(f.name());
        EXPECT_EQ(names, c.names);
    }
}

TEST(Options, SeveralColumns)
{
    struct Case {
        const char *arg;
        std::string name;
        std::vector<std::string> more;
    };
    // The argument is read like a CSV record: quotes protect a comma, and a doubled quote stands
    // for one, so "Vol ""x""" becomes Vol "x". The first name goes to column.name and the rest, in
    // order, to column.more.
    const Case cases[] = {
        {"Open,Close", "Open", {"Close"}},
        {"Adj Close", "Adj Close", {}},
        {"\"Price, adjusted\",\"Vol \"\"x\"\"\",High", "Price, adjusted", {"Vol \"x\"", "High"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arg);
        Options o;
        std::string text;
        ASSERT_EQ(parse({"--veltrane", "20", "--column", c.arg, "-"}, o, text), Parsed::run)
            << text;
        EXPECT_EQ(o.column.name, c.name);
        EXPECT_EQ(o.column.more, c.more);
    }
}

TEST(Options, AnyPeriodPassesPeriodsBelowOne)
{
    Options o;
    std::string text;
    // --any-period comes after the periods it permits, so the lower bound can be applied only once
    // the whole line is read. Values that start with "-" must also be taken as values, not as
    // options.
    ASSERT_EQ(parse({"--highpass=-3", "--veltrane", "0", "--bandpass", "-2147483648,0",
                     "--any-period", "-"},
                    o, text),
              Parsed::run)
        << text;
    ASSERT_EQ(o.filters.size(), 3u);
    EXPECT_EQ(o.filters[0].period, -3);  // the library takes any 32-bit period
    EXPECT_EQ(o.filters[1].period, 0);
    // Written as a subtraction because 2147483648 does not fit in a 32-bit int, so the literal
    // -2147483648 would be the negation of a wider type.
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
    // Splitting leaves the surplus in the last part, which then fails as a number: 48,10,3 reports
    // "10,3" and 5:9:1:2 reports "1:2". Empty parts are errors, not skipped. The limit of 100000
    // applies to new columns after multiplying: 1000 by 1000 band-pass periods make 1000000 pairs,
    // and 60000 filters on 2 columns make 120000. Control bytes from the arguments must appear
    // escaped in the message.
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
        {{"--veltrane", "10,,20", "-"}, "--veltrane: period \"\" is not an integer"},
        {{"--veltrane", "10,x", "-"}, "period \"x\" is not an integer"},
        {{"--veltrane", "5:2", "-"}, "range \"5:2\" is empty: its first period is above its last"},
        {{"--veltrane", "5:x", "-"}, "range \"5:x\": period \"x\" is not an integer"},
        {{"--veltrane", "5:", "-"}, "range \"5:\": period \"\" is not an integer"},
        {{"--veltrane", "5:9:0", "-"}, "range \"5:9:0\": the step must be at least 1"},
        {{"--veltrane", "5:9:-1", "-"}, "the step must be at least 1"},
        {{"--veltrane", "5:9:1:2", "-"}, "range \"5:9:1:2\": period \"1:2\" is not an integer"},
        {{"--veltrane", "1:2147483647", "-"},
         "range \"1:2147483647\" holds 2147483647 periods: a run makes at most 100000 new columns"},
        {{"--veltrane", "0:5", "-"}, "--veltrane: period 0 is below 1"},
        {{"--highpass", "10,-1", "-"}, "--highpass: period -1 is below 1"},
        {{"--bandpass", "0:5,10", "-"}, "--bandpass: high-pass period 0 is below 1"},
        {{"--bandpass", "10,5,6", "-"}, "period \"5,6\" is not an integer"},
        {{"--bandpass", "1:1000,1:1000", "-"}, "1000000 pairs: a run makes at most 100000"},
        {{"--veltrane", "1:60000", "-c", "Open,Close", "-"},
         "60000 filters on 2 columns: a run makes at most 100000 new columns"},
        {{"--veltrane", "20", "-c", "Close,Open,Close", "-"}, "--column: column \"Close\" is given twice"},
        {{"--veltrane", "20", "-c", "", "-"}, "--column: no column name given"},
        {{"--veltrane", "20", "-c", "\"Open", "-"}, "--column: column names \"\"Open\": quoted field is never closed"},
        {{"--veltrane", "20", "--state", "s", "-"}, "--state is for the follow mode's checkpoints: it needs --follow"},
        {{"--veltrane", "20", "--resume", "-"}, "--resume is for the follow mode's checkpoints: it needs --follow"},
        {{"--follow", "--veltrane", "20", "--resume"}, "--resume is for the follow mode's checkpoints: it needs --state FILE"},
        {{"--follow", "--veltrane", "20", "--state-every", "5"}, "--state-every is for the follow mode's checkpoints: it needs --state FILE"},
        {{"--follow", "--veltrane", "20", "--state-seconds", "5"}, "--state-seconds is for"},
        {{"--follow", "--veltrane", "20", "--state", ""}, "--state: the file name is empty"},
        {{"--follow", "--veltrane", "20", "--state", "s", "--state-seconds", "-1"}, "--state-seconds"},
        {{"--follow", "--veltrane", "20", "--state", "s", "--state-seconds", "1e9"}, "--state-seconds"},
        {{"--follow", "--veltrane", "20", "--state", "s", "--state-every", "-1"}, "--state-every"},
        {{"--follow", "--veltrane", "20", "--state", "s", "--state-every", "x"}, "--state-every"},
        {{"--follow", "--reverse", "--veltrane", "20"},
         "--reverse reads the rows newest first, and a file that grows gains its newest rows "
         "at its end: --reverse and --follow do not go together"},
        {{"--veltrane", "20", "--date-column", "Date", "--no-date-check", "-"},
         "--date-column names the column to check, and --no-date-check checks none"},
        {{"--veltrane", "20", "--date-column", "", "-"}, "--date-column: the column name is empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        Options o;
        std::string text;
        EXPECT_EQ(parse(c.args, o, text), Parsed::error);
        // Only a part of the message is required, so a case can check one detail, such as the hint
        // at --any-period, without fixing the full wording.
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
}

TEST(Options, NamesOnlyTheArgumentsNotExpected)
{
    // The whole message: an unknown option's value may be taken for the
    // input, pushing the real input file among the extras, which is not
    // to be blamed.
    struct Case {
        std::vector<const char *> args;
        const char *message;
    };
    // The first case also lacks a filter, yet only the unknown option is reported. An option
    // written --smooth=3 is named without its value, and several unknown ones are listed in the
    // order given.
    const Case cases[] = {
        {{"--smooth", "20", "good.csv"}, "unknown option --smooth"},
        {{"--veltrane", "20", "good.csv", "--smooth"}, "unknown option --smooth"},
        {{"--veltrane", "20", "--smooth=3", "good.csv"}, "unknown option --smooth"},
        {{"-x", "--veltrane", "20", "good.csv"}, "unknown option -x"},
        {{"--smooth", "9", "--fast", "--veltrane", "20", "good.csv"},
         "unknown options --smooth, --fast"},
        {{"--veltrane", "20", "good.csv", "other.csv"},
         "one input file only, and \"other.csv\" is a second (give one CSV file, or - for "
         "standard input)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        Options o;
        std::string text;
        EXPECT_EQ(parse(c.args, o, text), Parsed::error);
        // Compares the whole text, so any additional complaint fails the test, which a substring
        // search would not notice.
        EXPECT_EQ(text, std::string(c.message) + "\nRun with --help for more information.");
    }
}

TEST(Options, PeriodRange)
{
    std::int32_t p = 0;
    // A false result means success, and the period is then in p. This function checks only the
    // syntax and the 32-bit range; the minimum of 1 is not applied here, as the negative period
    // accepted below shows.
    EXPECT_FALSE(veltrane::tool::parse_period("2147483647", p));
    EXPECT_EQ(p, 2147483647);
    EXPECT_FALSE(veltrane::tool::parse_period("-2147483648", p));
    EXPECT_EQ(p, -2147483647 - 1);
    EXPECT_FALSE(veltrane::tool::parse_period("+7", p));
    EXPECT_EQ(p, 7);
    // One sign is allowed, so "+7" is 7 but a second sign is an error.
    EXPECT_TRUE(veltrane::tool::parse_period("+-7", p));
}

TEST(Options, HelpShowsEveryOptionAndAnExample)
{
    Options o;
    std::string text;
    // Help is given without a filter or an input, both of which an ordinary run requires, so it
    // must take effect before those checks.
    ASSERT_EQ(parse({"--help"}, o, text), Parsed::help);
    // The names are listed by hand, so a new option is checked here only once it is added to the
    // list.
    for (const char *s : {"--veltrane", "--supersmoother", "--highpass", "--bandpass",
                          "--column", "--output", "--missing", "--any-period", "--follow",
                          "--reverse", "--date-column", "--no-date-check", "--version",
                          "Example:"})
        EXPECT_NE(text.find(s), std::string::npos) << s;
}

}  // namespace
