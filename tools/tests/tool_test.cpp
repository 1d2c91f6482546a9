#include "tool.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "text.h"
#include "veltrane.h"

namespace {

using veltrane::tool::Filter;
using veltrane::tool::Kind;
using veltrane::tool::Options;

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void spit(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::uint32_t bits(float v)
{
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> parts;
    std::stringstream in(s);
    for (std::string part; std::getline(in, part, sep);)
        parts.push_back(part);
    return parts;
}

class Tool : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/veltrane-tool-test.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        for (const auto &name : files())
            ::unlink((dir_ + "/" + name).c_str());
        ::rmdir(dir_.c_str());
    }
    std::string path(const char *name) const { return dir_ + "/" + name; }
    std::set<std::string> files() const
    {
        std::set<std::string> names;
        if (DIR *d = ::opendir(dir_.c_str())) {
            while (const dirent *e = ::readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    names.insert(e->d_name);
            ::closedir(d);
        }
        return names;
    }
    static Options options(std::string input, std::vector<Filter> filters)
    {
        Options o;
        o.input = std::move(input);
        o.filters = std::move(filters);
        return o;
    }

    std::string dir_;
};

const std::vector<Filter> kAllFour = {{Kind::veltrane, 20, 0},
                                      {Kind::super_smoother, 10, 0},
                                      {Kind::high_pass, 48, 0},
                                      {Kind::band_pass, 48, 10}};

TEST_F(Tool, CopiesRowsByteForByteAndAddsColumns)
{
    // A constant close: Veltrane keeps it, HighPass and BandPass give +0.
    const std::string input =
        "\xEF\xBB\xBF" "Date,\"Note, long\",Close\r\n"
        "d1,\"a \"\"b\"\"\r\nc\",5\n"
        "d2,,\"5\"\r\n"
        "\r\n"
        "d3,\" x \",5.0\r\n"
        "d4,x,5\r\n"
        "d5,\"\",5\r\n\r\n\n";
    const std::string expected =
        "\xEF\xBB\xBF" "Date,\"Note, long\",Close,Veltrane(3),HighPass(3),\"BandPass(4,3)\"\r\n"
        "d1,\"a \"\"b\"\"\r\nc\",5,5,0,0\r\n"
        "d2,,\"5\",5,0,0\r\n"
        "d3,\" x \",5.0,5,0,0\r\n"
        "d4,x,5,5,0,0\r\n"
        "d5,\"\",5,5,0,0\r\n";
    spit(path("in.csv"), input);
    Options o = options(path("in.csv"),
                        {{Kind::veltrane, 3, 0}, {Kind::high_pass, 3, 0}, {Kind::band_pass, 4, 3}});
    o.output = path("out.csv");
    std::string error;
    ASSERT_EQ(veltrane::tool::run(o, {}, error), 0) << error;
    EXPECT_EQ(slurp(path("out.csv")), expected);
    EXPECT_EQ(files(), (std::set<std::string>{"in.csv", "out.csv"}));
}

TEST_F(Tool, WritesTheLibrarysBitsForTheDailySeries)
{
    Options o = options(VELTRANE_DAILY_CSV, kAllFour);
    o.output = path("out.csv");
    std::string error;
    ASSERT_EQ(veltrane::tool::run(o, {}, error), 0) << error;

    const std::vector<std::string> in = split(slurp(VELTRANE_DAILY_CSV), '\n');
    const std::vector<std::string> out = split(slurp(path("out.csv")), '\n');
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(out[0], in[0] + ",Veltrane(20),SuperSmoother(10),HighPass(48),\"BandPass(48,10)\"");
    std::vector<float> close;
    std::vector<std::vector<float>> written(4);
    for (std::size_t i = 1; i < in.size(); ++i) {
        ASSERT_EQ(out[i].compare(0, in[i].size() + 1, in[i] + ","), 0) << out[i];
        const std::vector<std::string> cells = split(out[i], ',');
        ASSERT_EQ(cells.size(), 10u);
        auto number = [](const std::string &s) {
            float v = 0;
            const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
            EXPECT_EQ(r.ptr, s.data() + s.size()) << s;
            return v;
        };
        close.push_back(number(cells[4]));
        for (std::size_t k = 0; k < 4; ++k)
            written[k].push_back(number(cells[6 + k]));
    }
    const int n = static_cast<int>(close.size());
    std::vector<std::vector<float>> want(4, std::vector<float>(close.size()));
    Veltrane(close.data(), 20, n, want[0].data());
    SuperSmoother(close.data(), 10, n, want[1].data());
    HighPass(close.data(), 48, n, want[2].data());
    BandPass(close.data(), 48, 10, n, want[3].data());
    for (std::size_t k = 0; k < 4; ++k)
        for (std::size_t i = 0; i < close.size(); ++i)
            ASSERT_EQ(bits(written[k][i]), bits(want[k][i])) << "filter " << k << " row " << i;
}

TEST_F(Tool, StandardInputGivesTheSameBytesAsAFile)
{
    const std::string input = slurp(VELTRANE_DAILY_CSV);  // more than a pipe holds
    Options by_path = options(VELTRANE_DAILY_CSV, kAllFour);
    by_path.output = path("by_path.csv");
    std::string error;
    ASSERT_EQ(veltrane::tool::run(by_path, {}, error), 0) << error;

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    std::thread writer([&] {
        const char *p = input.data();
        std::size_t left = input.size();
        while (left > 0) {
            const ssize_t n = ::write(pipe_fds[1], p, left);
            if (n <= 0)
                break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::close(pipe_fds[1]);
    });
    const int out = ::open(path("stdout.csv").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(out, 0);
    const int status = veltrane::tool::run(options("-", kAllFour), {pipe_fds[0], out}, error);
    writer.join();
    ::close(pipe_fds[0]);
    ::close(out);
    ASSERT_EQ(status, 0) << error;
    EXPECT_EQ(slurp(path("stdout.csv")), slurp(path("by_path.csv")));
}

TEST_F(Tool, ReplacesItsOwnInput)
{
    spit(path("prices.csv"), "Close\n1\n2\n3\n");
    Options o = options(path("prices.csv"), {{Kind::veltrane, 10, 0}});
    o.output = path("prices.csv");
    std::string error;
    ASSERT_EQ(veltrane::tool::run(o, {}, error), 0) << error;
    EXPECT_EQ(slurp(path("prices.csv")), "Close,Veltrane(10)\n1,1\n2,2\n3,3\n");
    EXPECT_EQ(files(), std::set<std::string>{"prices.csv"});
}

TEST_F(Tool, AFailureLeavesTheTargetAsItWas)
{
    struct Case {
        const char *input;  // nullptr: no input file
        const char *column;
        const char *output;
        std::string message;
    };
    const Case cases[] = {
        {"Date,Close\nd1,1\nd2,x\n", "Close", "out.csv", "in.csv: line 3, column 2: not a number"},
        {"Date,Close\nd1,1\nd2,\n", "Close", "out.csv", "in.csv: line 3, column 2: missing value"},
        {"Date,Close\n", "Close", "out.csv", "in.csv: line 1: no data rows"},
        {"Date,Close\nd1,1\n", "Open", "out.csv", "in.csv: line 1: no column \"Open\""},
        {nullptr, "Close", "out.csv", "in.csv: cannot open: No such file or directory"},
        {"Close\n1\n", "Close", "no/such/dir/out.csv", "cannot create a temporary file beside it"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        ::unlink(path("in.csv").c_str());
        if (c.input)
            spit(path("in.csv"), c.input);
        spit(path("out.csv"), "old\n");
        Options o = options(path("in.csv"), {{Kind::veltrane, 10, 0}});
        o.column.name = c.column;
        o.output = dir_ + "/" + c.output;
        std::string error;
        EXPECT_EQ(veltrane::tool::run(o, {}, error), 2);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(slurp(path("out.csv")), "old\n");
        std::set<std::string> want{"out.csv"};
        if (c.input)
            want.insert("in.csv");
        EXPECT_EQ(files(), want);
    }
}

TEST_F(Tool, OutputFileGetsTheUsualMode)
{
    spit(path("in.csv"), "Close\n1\n");
    Options o = options(path("in.csv"), {{Kind::veltrane, 10, 0}});
    o.output = path("out.csv");
    const mode_t old = ::umask(022);
    std::string error;
    const int status = veltrane::tool::run(o, {}, error);
    ::umask(old);
    ASSERT_EQ(status, 0) << error;
    struct stat st {};
    ASSERT_EQ(::stat(path("out.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(Tool, MessagesCarryNoRawControlBytes)
{
    struct Case {
        std::string input;  // of in.csv
        std::string path;   // read instead of in.csv, when not empty
        std::string shown;
    };
    const Case cases[] = {
        {"Date,\x1b[2J\x07Open\x9b,\xff\n1,2\n", "",
         "it has \"Date\", \"\\x1B[2J\\x07Open\\x9B\", \"\\xFF\""},
        {"Close\n\x1b]0;owned\x07\n", "", "not a number (Close): \"\\x1B]0;owned\\x07\""},
        {"", path("no\nsuch\x1b.csv"), "no\\nsuch\\x1B.csv: cannot open"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        spit(path("in.csv"), c.input);
        Options o = options(c.path.empty() ? path("in.csv") : c.path, {{Kind::veltrane, 10, 0}});
        std::string error;
        ASSERT_EQ(veltrane::tool::run(o, {}, error), 2);
        EXPECT_NE(error.find(c.shown), std::string::npos) << error;
        EXPECT_EQ(veltrane::text::printable(error), error);  // nothing left to escape
    }
}

}  // namespace
