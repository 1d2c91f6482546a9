// The follow mode (--follow): the batch mode's bytes, row by row as the
// input comes, the rows before a bad one kept, constant memory.
#include "follow.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child.h"

namespace {

using namespace veltrane::test;
using veltrane::tool::Filter;
using veltrane::tool::Kind;
using veltrane::tool::Options;

// The last number of a filter is its second parameter, used here by the band pass alone:
// {band_pass, 48, 10} is what the command line spells as --bandpass 48,10. The filters with a
// single period leave it 0.
const std::vector<Filter> kAllFour = {{Kind::veltrane, 20, 0},
                                      {Kind::super_smoother, 10, 0},
                                      {Kind::high_pass, 48, 0},
                                      {Kind::band_pass, 48, 10}};

// What one run leaves behind. The status starts at -1, which is neither the 0 nor the 2 the tests
// expect, so a Result that was never filled in can't pass for a finished run.
struct Result {
    int status = -1;
    std::string output;
    std::string error;
};

// Each test gets a directory of its own. Most tests run the batch mode first and take its output
// as the reference, then run the follow mode on the same input from a file and through a pipe.
class Follow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the generated name over the X's in place, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/veltrane-follow-test.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        // rmdir removes only an empty directory, so a test that makes a file under a new name has
        // to add the name here, or the directory stays behind. Unlinking a name that a test never
        // used just fails, and the result is ignored.
        for (const char *name : {"in.csv", "out.csv", "link.csv", "piped.csv"})
            ::unlink(path(name).c_str());
        ::rmdir(dir_.c_str());
    }
    std::string path(const char *name) const { return dir_ + "/" + name; }

    // The tool in process on in.csv, written with `input`, into out.csv.
    Result run_file(const std::string &input, Options o)
    {
        // The old out.csv is removed as well, so a run that stops before writing can't be credited
        // with the output of the run before it. Tests that call this twice depend on that.
        spit(path("in.csv"), input);
        ::unlink(path("out.csv").c_str());
        // `o` is a copy, so the caller can pass the same options to the batch run and then,
        // through following(), to the next.
        o.input = path("in.csv");
        o.output = path("out.csv");
        Result r;
        r.status = veltrane::tool::run(o, {}, r.error);
        r.output = slurp(path("out.csv"));
        return r;
    }

    // The tool in process on standard input, a pipe that `input` is
    // written to in pieces of `piece` bytes, writing to piped.csv.
    Result run_pipe(const std::string &input, Options o, std::size_t piece)
    {
        // The pipe is filled by a second thread because run() reads it on this one. With both on
        // one thread, an input larger than the pipe's capacity would block in the write with
        // nobody reading.
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        std::thread writer([&] {
            // The last piece is cut to what is left: 10 bytes in pieces of 4 go out as 4, 4 and 2.
            // Closing the write end afterwards is what gives the reader its end of input; without
            // it the run would wait for more.
            for (std::size_t at = 0; at < input.size(); at += piece)
                if (!write_all(fds[1], input.data() + at, std::min(piece, input.size() - at)))
                    break;
            ::close(fds[1]);
        });
        // O_TRUNC drops the rows of an earlier piped run, since one test goes through this file
        // many times.
        const int out = ::open(path("piped.csv").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        o.input = "-";
        // With no output path set, the rows go to the descriptor passed to run() below.
        o.output.reset();
        Result r;
        r.status = veltrane::tool::run(o, {fds[0], out}, r.error);
        // The join comes before the read end is closed. A run that stops at a bad record can leave
        // the writer busy, and a write to a pipe without a reader raises SIGPIPE, which would end
        // the whole test program. The inputs that stop early are short enough to fit in the pipe,
        // so the writer still finishes.
        writer.join();
        ::close(fds[0]);
        ::close(out);
        r.output = slurp(path("piped.csv"));
        return r;
    }

    std::string dir_;
};

// Options for the batch mode on one column. following() turns the same options into a follow run,
// so the two runs of a comparison differ in nothing else but their input and output.
Options with(std::vector<Filter> filters, veltrane::csv::Missing missing = {},
             const char *column = "Close")
{
    Options o;
    o.filters = std::move(filters);
    o.column.missing = missing;
    o.column.name = column;
    return o;
}

// Takes and returns a copy, which leaves the caller's batch options as they were.
Options following(Options o)
{
    o.follow = true;
    return o;
}

// The expected bytes come from the batch mode and aren't written out here, so this test shows that
// the two modes agree, not that the filter values are right.
TEST_F(Follow, WritesTheBatchModesBytes)
{
    using veltrane::csv::Missing;
    // The byte-order mark is a literal of its own because a hex escape takes in every hex digit
    // that follows: joined to "Date", \xBF would swallow the D and the a.
    const struct {
        const char *what;
        std::string input;
        Options options;
    } cases[] = {
        {"the daily series, four filters", slurp(VELTRANE_DAILY_CSV), with(kAllFour)},
        {"a byte-order mark, quotes, CRLF, blank lines",
         "\xEF\xBB\xBF" "Date,\"Note, long\",Close\r\n"
         "d1,\"a \"\"b\"\", c\",5\n"
         "d2,,\"5\"\r\n"
         "\r\n"
         "d3,\" x \",5.0\r\n"
         "d4,x,+6\r\n"
         "d5,\"\",5\r\n\r\n\n",
         with({{Kind::veltrane, 3, 0}, {Kind::high_pass, 3, 0}, {Kind::band_pass, 4, 3}})},
        {"no line end at the end, another column",
         "Close,Open\n1,9\n2,8\n3,7\n4,6\n5,5\n6,4", with(kAllFour, {}, "Open")},
        {"--missing previous", "Close\n1\n2\nNA\n\n4\n#N/A\n5\n6\n",
         with({{Kind::super_smoother, 3, 0}}, Missing::previous)},
        {"--missing nan", "Close\n1\n2\nNA\n4\n5\n6\n",
         with({{Kind::veltrane, 3, 0}}, Missing::nan)},
        {"periods 0 and negative: NaN and growth", "Close\n1\n2\n3\n4\n5\n6\n7\n8\n",
         with({{Kind::veltrane, 0, 0}, {Kind::band_pass, -3, 5}})},
        {"tiny and huge numbers", "Close\n1e-50\n-1e-50\n1.4e-45\n3.4e38\n-3.4e38\n1\n2\n",
         with(kAllFour)},
    };
    // The batch run has to succeed before anything is compared; otherwise two runs that both
    // failed with empty output would look equal.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Result batch = run_file(c.input, c.options);
        ASSERT_EQ(batch.status, 0) << batch.error;
        const Result file = run_file(c.input, following(c.options));
        ASSERT_EQ(file.status, 0) << file.error;
        EXPECT_EQ(file.output, batch.output);
        // Through a pipe that delivers a byte at a time (records then
        // straddle every read), and in larger pieces.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{4093}}) {
            // A piece of one byte costs a write call for each byte, so long inputs are run in the
            // larger pieces only.
            if (piece == 1 && c.input.size() > 100000)
                continue;
            const Result piped = run_pipe(c.input, following(c.options), piece);
            ASSERT_EQ(piped.status, 0) << piped.error;
            EXPECT_EQ(piped.output, batch.output) << "pieces of " << piece;
        }
    }
}

// Options from a command line (after the program's name, before the input).
Options parsed(std::vector<const char *> args)
{
    // The parser expects argv's layout, with the program's name first and the input last. The "-"
    // only completes the command line: run_file and run_pipe both set the input again.
    args.insert(args.begin(), "veltrane");
    args.push_back("-");
    Options o;
    std::string text;
    // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and can't be
    // used in a function that returns one.
    EXPECT_EQ(veltrane::tool::parse_options(static_cast<int>(args.size()), args.data(), o, text),
              veltrane::tool::Parsed::run)
        << text;
    return o;
}

// These cases go through the real option parser, so lists (5,10), ranges (10:30:10) and quoted
// column names are tested together with the follow mode.
TEST_F(Follow, SeveralColumnsAsTheBatchMode)
{
    const std::string daily = slurp(VELTRANE_DAILY_CSV);
    const std::string quoted =  // names that need quoting, CRLF, blank lines, no last line end
        "\xEF\xBB\xBF" "Date,\"Price, adj\",\"a\"\"b\",Note\r\n"
        "d1,1.5,\" 7\",\"x, y\"\r\n"
        "\r\n"
        "d2,\"2.5\",8,\"say \"\"hi\"\"\"\r\n"
        "d3,+3,9e-50,\r\n"
        "d4,4,10,z\r\n"
        "d5,5,-1e-50,z";
    // A and B have gaps on different rows, and on d4 both are missing, so a state shared between
    // the columns would show. Row d1 has a number in both, which --missing previous needs: a gap
    // before a column's first number is an error.
    const std::string gaps = "Date,A,B\nd1,1,2\nd2,NA,3\nd3,4,\nd4,,null\nd5,5,6\nd6,7,8\n";
    // `input` is a reference, so the long daily series isn't copied into each case; the strings
    // above have to outlive this array.
    const struct {
        const char *what;
        const std::string &input;
        std::vector<const char *> args;
    } cases[] = {
        {"two columns, lists and ranges", daily,
         {"-c", "Open,Close", "--veltrane", "10:30:10", "--bandpass", "20:30:10,5"}},
        {"five columns out of the header's order, all four filters", daily,
         {"-c", "Volume,Close,Low,High,Open", "--veltrane", "20", "--supersmoother", "5,10",
          "--highpass", "48", "--bandpass", "48,10"}},
        {"five columns by many periods of each kind, the kinds interleaved", daily,
         {"-c", "Volume,Close,Low,High,Open", "--supersmoother", "7", "--veltrane", "3:40",
          "--highpass", "9:12", "--bandpass", "20:30:5,5", "--supersmoother", "2,3"}},
        {"one column given as a list: names without the column", daily,
         {"-c", "High", "--veltrane", "5:20:5"}},
        {"names with a comma and a quote, CRLF, BOM, blank lines", quoted,
         {"-c", "\"a\"\"b\",\"Price, adj\"", "--veltrane", "3", "--bandpass", "4,3"}},
        {"--missing previous in each column on other rows", gaps,
         {"-c", "B,A", "--missing", "previous", "--supersmoother", "3", "--highpass", "2,3"}},
        {"--missing nan in each column", gaps,
         {"-c", "A,B", "--missing", "nan", "--veltrane", "3"}},
        {"periods 0 and negative", gaps,
         {"-c", "B,A", "--missing", "nan", "--any-period", "--veltrane", "0,-2",
          "--bandpass", "-3,5"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Options o = parsed(c.args);
        const Result batch = run_file(c.input, o);
        ASSERT_EQ(batch.status, 0) << batch.error;
        const Result file = run_file(c.input, following(o));
        ASSERT_EQ(file.status, 0) << file.error;
        EXPECT_EQ(file.output, batch.output);
        for (const std::size_t piece : {std::size_t{1}, std::size_t{4093}}) {
            if (piece == 1 && c.input.size() > 100000)
                continue;
            const Result piped = run_pipe(c.input, following(o), piece);
            ASSERT_EQ(piped.status, 0) << piped.error;
            EXPECT_EQ(piped.output, batch.output) << "pieces of " << piece;
        }
    }
}

// The cells of a row are checked in the order of -c, not the order of the file. With -c Close,Open
// the row "x,y" is reported for "y" in column 2, although "x" in column 1 is bad too.
TEST_F(Follow, SeveralColumnsStopAtTheFirstBadCellInTheOrderGiven)
{
    // The added columns follow the order of -c as well. For the row 1,2 under Open,Close with -c
    // Close,Open, the first output of each filter equals its input, so the row becomes 1,2,2,1:
    // the row as it came, then Close, then Open.
    const struct {
        const char *input;
        std::vector<const char *> args;
        const char *written;  // by --follow; the batch mode writes nothing
        const char *message;
    } cases[] = {
        {"Open,Close\n1,2\nx,y\n", {"-c", "Close,Open"},
         "Open,Close,Close Veltrane(3),Open Veltrane(3)\n1,2,2,1\n",
         "line 3, column 2: not a number (Close): \"y\""},
        {"Open,Close\n1,2\n3,1e39\n", {"-c", "Open,Close"},
         "Open,Close,Open Veltrane(3),Close Veltrane(3)\n1,2,1,2\n",
         "line 3, column 2: number outside the float range (Close): \"1e39\""},
        {"Open,Close\n1,2\n3,NA\n", {"-c", "Open,Close"},
         "Open,Close,Open Veltrane(3),Close Veltrane(3)\n1,2,1,2\n",
         "line 3, column 2: missing value (Close): \"NA\""},
        {"Close,Open\n1,\n", {"-c", "Close,Open", "--missing", "previous"},
         "Close,Open,Close Veltrane(3),Open Veltrane(3)\n",
         "line 2, column 2: missing value (Open) before the first number"},
        {"Open,Close\r\n1,2\r\n3\r\n", {"-c", "Close,Open"},
         "Open,Close,Close Veltrane(3),Open Veltrane(3)\r\n1,2,2,1\r\n",
         "line 3: row has 1 fields, the header has 2"},
        {"Open,Close\n1,2\n", {"-c", "Close,High"}, "",
         "line 1: no column \"High\" in the header; it has \"Open\", \"Close\""},
        {"Open,Close,Open\n1,2,3\n", {"-c", "Close,Open"}, "",
         "line 1, column 3: column \"Open\" appears twice (columns 1 and 3)"},
        {"Open,Close\n", {"-c", "Close,Open"},
         "Open,Close,Close Veltrane(3),Open Veltrane(3)\n",
         "line 1: no data rows after the header"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        std::vector<const char *> args = c.args;
        // Each case gets the same filter here, on a copy, since the cases are const. That is why
        // the expected headers all name Veltrane(3).
        args.insert(args.end(), {"--veltrane", "3"});
        const Options o = parsed(args);
        const Result batch = run_file(c.input, o);
        ASSERT_EQ(batch.status, 2);
        EXPECT_EQ(batch.output, "");
        // The rows before the bad one are there, but the status and the message are exactly the
        // batch mode's. The piped run below compares only status and rows, because a message names
        // its source and that is standard input there.
        const Result follow = run_file(c.input, following(o));
        EXPECT_EQ(follow.status, 2);
        EXPECT_EQ(follow.output, c.written);
        EXPECT_EQ(follow.error, batch.error);
        EXPECT_NE(follow.error.find(c.message), std::string::npos) << follow.error;
        const Result piped = run_pipe(c.input, following(o), 1);
        EXPECT_EQ(piped.status, 2);
        EXPECT_EQ(piped.output, c.written);
    }
}

TEST_F(Follow, StopsAtTheFirstBadRecordKeepingTheRowsBefore)
{
    // An empty `written` means that the header itself was refused. A good header is written at
    // once, so "Close\n" alone gives a header line and then the error for having no rows. Equal
    // dates pass: 2024-01-02 may come twice, and only the older 2024-01-01 after it stops the run.
    const struct {
        const char *input;
        const char *written;  // by --follow; the batch mode writes nothing
        const char *message;
    } cases[] = {
        {"Close\n1\n2\nx\n4\n", "Close,Veltrane(3)\n1,1\n2,2\n",
         "line 4, column 1: not a number (Close): \"x\""},
        {"A,Close\r\n1,1\r\n2\r\n3,3\r\n", "A,Close,Veltrane(3)\r\n1,1,1\r\n",
         "line 3: row has 1 fields, the header has 2"},
        {"Close\n1\nNA\n", "Close,Veltrane(3)\n1,1\n", "line 3, column 1: missing value"},
        {"Close\n1\n1e39\n", "Close,Veltrane(3)\n1,1\n", "number outside the float range"},
        {"Close\n1\n\"2", "Close,Veltrane(3)\n1,1\n", "quoted field is never closed"},
        {"Close\n\"1\"x\n", "Close,Veltrane(3)\n", "text after the closing quote"},
        {"Close\n", "Close,Veltrane(3)\n", "no data rows after the header"},
        {"Open\n1\n", "", "no column \"Close\" in the header"},
        {"Close,Close\n1,1\n", "", "appears twice"},
        {"", "", "no header row: the input is empty"},
        {"Date,Close\n2024-01-02,1\n2024-01-02,2\n2024-01-01,3\n2024-01-04,4\n",
         "Date,Close,Veltrane(3)\n2024-01-02,1,1\n2024-01-02,2,2\n",
         "line 4, column 1: date \"2024-01-01\" (Date) is older than \"2024-01-02\" on line 3"},
        {"Date,Close\n2024-01-02,1\nlater,2\n", "Date,Close,Veltrane(3)\n2024-01-02,1,1\n",
         "line 3, column 1: not a date (Date): \"later\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        const Options o = with({{Kind::veltrane, 3, 0}});
        const Result batch = run_file(c.input, o);
        ASSERT_EQ(batch.status, 2);
        EXPECT_EQ(batch.output, "");
        const Result follow = run_file(c.input, following(o));
        EXPECT_EQ(follow.status, 2);
        EXPECT_EQ(follow.output, c.written);
        EXPECT_EQ(follow.error, batch.error);
        EXPECT_NE(follow.error.find(c.message), std::string::npos) << follow.error;
        // A byte at a time, so the bad record arrives in fragments and must still be found at the
        // same place, with the same rows before it.
        const Result piped = run_pipe(c.input, following(o), 1);
        EXPECT_EQ(piped.status, 2);
        EXPECT_EQ(piped.output, c.written);
    }
}

TEST_F(Follow, WritesTheOutputFileAsItGoes)
{
    const std::string input = "Close\n1\n2\n3\n";
    const std::string want = "Close,Veltrane(10)\n1,1\n2,2\n3,3\n";
    // One Options object serves all the steps below, with only its output changed, and the files
    // carry over from step to step, so the order of the steps matters.
    Options o = following(with({{Kind::veltrane, 10, 0}}));
    o.input = path("in.csv");
    spit(o.input, input);
    std::string error;

    // An existing file is truncated and written, keeping its mode; a bad
    // header leaves it as it was.
    spit(path("out.csv"), "old contents\n");
    // Set explicitly, since the mode of a newly created file depends on the umask.
    ASSERT_EQ(::chmod(path("out.csv").c_str(), 0640), 0);
    o.output = path("out.csv");
    // This input has no Close column. The old contents survive only if the output is truncated
    // after the header has been accepted, not when the run starts.
    spit(path("in.csv"), "Open\n1\n");
    EXPECT_EQ(veltrane::tool::run(o, {}, error), 2);
    EXPECT_EQ(slurp(path("out.csv")), "old contents\n");
    spit(path("in.csv"), input);
    ASSERT_EQ(veltrane::tool::run(o, {}, error), 0) << error;
    EXPECT_EQ(slurp(path("out.csv")), want);
    struct stat st {};
    ASSERT_EQ(::stat(path("out.csv").c_str(), &st), 0);
    // The mask removes the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Through a symbolic link: the file it leads to; the link stays.
    ASSERT_EQ(::symlink("out.csv", path("link.csv").c_str()), 0);
    // Emptied first, so that the rows found afterwards must have come through the link and not
    // from the step before.
    spit(path("out.csv"), "");
    o.output = path("link.csv");
    ASSERT_EQ(veltrane::tool::run(o, {}, error), 0) << error;
    EXPECT_EQ(slurp(path("out.csv")), want);
    // lstat looks at the link itself; stat would follow it and report a regular file even if the
    // link were intact. A tool that renamed a new file into place would fail here.
    ASSERT_EQ(::lstat(path("link.csv").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // Never the input itself, by its name or through a link, nor a directory.
    for (const std::string &target : {path("in.csv"), path("link.csv")}) {
        // The link led to out.csv until now and is made again to lead to the input.
        if (target == path("link.csv")) {
            ::unlink(path("link.csv").c_str());
            ASSERT_EQ(::symlink("in.csv", path("link.csv").c_str()), 0);
        }
        o.output = target;
        EXPECT_EQ(veltrane::tool::run(o, {}, error), 2);
        EXPECT_NE(error.find("is the input"), std::string::npos) << error;
        // The check must come before the output is opened for writing: truncating first would have
        // destroyed the input even though the run then fails.
        EXPECT_EQ(slurp(path("in.csv")), input);
    }
    o.output = dir_;
    EXPECT_EQ(veltrane::tool::run(o, {}, error), 2);
    EXPECT_NE(error.find("is a directory"), std::string::npos) << error;
}

// Reads from fd until `buffer` holds a whole line, for at most `seconds`;
// returns the line (its LF included) or "" on a timeout or the end.
std::string next_line(int fd, std::string &buffer, int seconds)
{
    // One deadline for the whole call, not a fresh wait for each read, so a trickle of bytes
    // without a line end can't prolong it. The steady clock isn't moved by changes to the system
    // time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        // A read can bring several lines or a part of one, so the buffer belongs to the caller and
        // is searched before reading. From "1,1\n2," the call returns "1,1\n" and leaves "2," for
        // the next one.
        const std::size_t lf = buffer.find('\n');
        if (lf != std::string::npos) {
            std::string line = buffer.substr(0, lf + 1);
            buffer.erase(0, lf + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The time left is checked before the poll because a negative timeout makes poll wait
        // without limit.
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return "";
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // At the end of the stream an unfinished line isn't returned but stays in the buffer,
        // where a caller can still look at it.
        if (n <= 0)
            return "";
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

// The same for a regular file that another process is writing: at its
// end, looks again a little later.
std::string next_line_of_file(int fd, std::string &buffer, int seconds)
{
    // poll can't be used here: a regular file counts as readable even at its end, so it would
    // return at once each time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const std::size_t lf = buffer.find('\n');
        if (lf != std::string::npos) {
            std::string line = buffer.substr(0, lf + 1);
            buffer.erase(0, lf + 1);
            return line;
        }
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            buffer.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        // A read of 0 bytes means only that the writer hasn't got further yet, so it leads to a
        // short sleep and another try. A real error ends the wait.
        if (n < 0 && errno != EINTR)
            return "";
        if (std::chrono::steady_clock::now() > deadline)
            return "";
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// Each line keeps its LF, so joining the lines gives the input again. "a\nb" becomes "a\n" and
// "b", and an empty string gives no lines.
std::vector<std::string> lines_of(const std::string &s)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t lf = s.find('\n', at);
        const std::size_t end = lf == std::string::npos ? s.size() : lf + 1;
        lines.push_back(s.substr(at, end - at));
        at = end;
    }
    return lines;
}

TEST_F(Follow, EachRowComesOutBeforeTheNextIsSent)
{
    std::signal(SIGPIPE, SIG_IGN);  // a write to a child that is gone fails, not kills
    // The first 40 lines of the daily series, then a bad row, then one
    // that is never read.
    const std::vector<std::string> daily = lines_of(slurp(VELTRANE_DAILY_CSV));
    // 41 lines are the header and 40 rows. Each gives one output line, so want[i] is the answer to
    // daily[i], and daily[41] is the first line not used.
    std::string head;
    for (std::size_t i = 0; i < 41; ++i)
        head += daily[i];
    spit(path("in.csv"), head);
    const std::vector<std::string> args = {"--veltrane", "20", "--bandpass", "48,10"};
    std::vector<std::string> batch_args = args;
    batch_args.insert(batch_args.end(), {path("in.csv"), "-o", path("out.csv")});
    // The reference comes from the same program run as a child with the same filters, on a file
    // that holds just these lines.
    Child batch = Child::start(batch_args);
    ASSERT_EQ(batch.wait(), 0);
    const std::vector<std::string> want = lines_of(slurp(path("out.csv")));
    ASSERT_EQ(want.size(), 41u);

    // To standard output, then to a file with -o: each output row is there
    // before the next input row is written.
    for (const bool to_file : {false, true}) {
        SCOPED_TRACE(to_file ? "-o FILE" : "standard output");
        ::unlink(path("piped.csv").c_str());
        std::vector<std::string> follow_args = {"--follow"};
        follow_args.insert(follow_args.end(), args.begin(), args.end());
        follow_args.push_back("-");
        if (to_file)
            follow_args.insert(follow_args.end(), {"-o", path("piped.csv")});
        Child c = Child::start(follow_args);
        ASSERT_GT(c.pid, 0);
        int written = -1;
        // O_CREAT because the child may not have made the file yet. Whichever comes first, both
        // have the same file open, so this descriptor sees the rows as they are appended.
        if (to_file)
            ASSERT_GE(written = ::open(path("piped.csv").c_str(), O_RDONLY | O_CREAT, 0600), 0);
        std::string buffer;
        for (std::size_t i = 0; i < want.size(); ++i) {
            // Strict turns: one line goes in and its output has to come back before the next is
            // sent. A tool that kept a row in a buffer until more input came would run into the 20
            // second timeout here.
            ASSERT_TRUE(write_all(c.in, daily[i].data(), daily[i].size()));
            const std::string line = to_file ? next_line_of_file(written, buffer, 20)
                                             : next_line(c.out, buffer, 20);
            ASSERT_EQ(line, want[i]) << "row " << i;
        }
        const std::string bad = "2006-12-30,1,2,3,oops,5\n";
        ASSERT_TRUE(write_all(c.in, bad.data(), bad.size()));
        const std::string never = daily[41];
        (void)write_all(c.in, never.data(), never.size());  // the tool may be gone
        const int status = c.wait();
        // This is the raw wait status, so the exit code is read only once WIFEXITED says the child
        // exited by itself and wasn't killed by a signal.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
        std::string error_buffer;
        const std::string message = next_line(c.err, error_buffer, 20);
        EXPECT_NE(message.find("line 42, column 5: not a number (Close): \"oops\""),
                  std::string::npos)
            << message;
        // Nothing after the rows before the bad one.
        const std::string rest = to_file ? slurp(path("piped.csv")) : [&] {
            // Reads what is left in the pipe up to its end, which comes once the child's end is
            // closed.
            std::string s;
            char chunk[4096];
            ssize_t n;
            while ((n = ::read(c.out, chunk, sizeof chunk)) > 0)
                s.append(chunk, static_cast<std::size_t>(n));
            return s;
        }();
        // On standard output the good rows were already taken line by line, so nothing may be
        // left, including bytes read ahead into the buffer. The file still holds everything, so it
        // is compared whole with the batch output.
        EXPECT_EQ(to_file ? rest : buffer + rest, to_file ? slurp(path("out.csv")) : "");
        if (written >= 0)
            ::close(written);
    }
}

TEST_F(Follow, AQuoteNotClosedOnItsLineCostsThatRowOnly)
{
    // Each such row is reported on standard error when its line ends and
    // skipped; the rows after it are those of the input without it (the
    // batch mode on that input is the reference); the run ends with 2.
    const struct {
        // A doubled quote doesn't close a field: in "a""b,4 the pair stands for one quote
        // character, the field is still open at the line end, and the row is skipped.
        const char *input;
        const char *without;  // the input without the rows skipped
        std::vector<const char *> reports;
    } cases[] = {
        {"Close\n1\n\"2\n3\n", "Close\n1\n3\n", {"line 3, column 1: quoted field not closed"}},
        {"Date,Note,Close\nd1,x,1\nd2,\"unclosed, 2\nd3,\"ok\",3\nd4,\"a\"\"b,4\nd5,y,5\n",
         "Date,Note,Close\nd1,x,1\nd3,\"ok\",3\nd5,y,5\n",
         {"line 3, column 2: quoted field not closed", "line 5, column 2: quoted field"}},
        {"Close\r\n1\r\n\"2\r\n3\r\n", "Close\r\n1\r\n3\r\n",
         {"line 3, column 1: quoted field not closed"}},
        {"Close\n\"1\n\"2\n3\n", "Close\n3\n", {"line 2, column 1", "line 3, column 1"}},
    };
    // Both filters depend on earlier rows, so equal output also shows that a skipped row doesn't
    // advance their state.
    const Options o = with({{Kind::veltrane, 3, 0}, {Kind::band_pass, 4, 3}});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        const Result batch = run_file(c.without, o);
        ASSERT_EQ(batch.status, 0) << batch.error;
        spit(path("in.csv"), c.input);
        Options f = following(o);
        f.input = path("in.csv");
        f.output = path("out.csv");
        // link.csv is just a free name that TearDown removes; here it collects what the run
        // reports through the third descriptor.
        const int err = ::open(path("link.csv").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string error;
        EXPECT_EQ(veltrane::tool::run(f, {0, 1, err}, error), 2);
        ::close(err);
        EXPECT_EQ(slurp(path("out.csv")), batch.output);
        const std::vector<std::string> reports = lines_of(slurp(path("link.csv")));
        // Fatal, because the loop below indexes both lists with the same i.
        ASSERT_EQ(reports.size(), c.reports.size());
        for (std::size_t i = 0; i < reports.size(); ++i) {
            EXPECT_NE(reports[i].find(c.reports[i]), std::string::npos) << reports[i];
            EXPECT_NE(reports[i].find("; the row is skipped\n"), std::string::npos) << reports[i];
        }
        // The closing message counts the rows: "1 row was skipped" for one, "2 rows were skipped"
        // for two.
        EXPECT_NE(error.find(std::to_string(c.reports.size()) +
                             (c.reports.size() == 1 ? " row was skipped" : " rows were skipped")),
                  std::string::npos)
            << error;
    }
    // In the header, it stops the run before anything is written.
    const Result header = run_file("\"Close\n1\n", following(o));
    EXPECT_EQ(header.status, 2);
    // A header can't be skipped like a row, because the column to filter is looked up in it.
    EXPECT_EQ(header.output, "");
    EXPECT_NE(header.error.find("line 1, column 1: quoted field not closed"), std::string::npos)
        << header.error;
}

TEST_F(Follow, AStrayQuoteInALiveFeedHoldsNothingBack)
{
    // The pipe stays open: the rows after the stray quote come out, and
    // the report too, while the feed goes on.
    std::signal(SIGPIPE, SIG_IGN);
    // No input is named, and the tool reads standard input, as the report checked below says.
    Child c = Child::start({"--follow", "--veltrane", "20"});
    ASSERT_GT(c.pid, 0);
    // The whole feed is written before any output is read, so feed and output both have to fit in
    // their pipes. 2000 rows of 4 bytes, "100\n" to "106\n", make about 8 KB of input.
    std::string feed = "Close\n1\n\"2\n";
    for (int i = 0; i < 2000; ++i)
        feed += std::to_string(100 + i % 7) + "\n";
    ASSERT_TRUE(write_all(c.in, feed.data(), feed.size()));
    std::string buffer, error_buffer;
    EXPECT_EQ(next_line(c.out, buffer, 20), "Close,Veltrane(20)\n");
    EXPECT_EQ(next_line(c.out, buffer, 20), "1,1\n");
    int rows = 0;
    // Stops at the count and doesn't ask for one more row, since the feed is still open and that
    // call would only wait for its timeout. An empty line means a timeout or the end, and the
    // count then falls short.
    while (rows < 2000 && !next_line(c.out, buffer, 20).empty())
        ++rows;
    EXPECT_EQ(rows, 2000);
    const std::string report = next_line(c.err, error_buffer, 20);
    EXPECT_NE(report.find("standard input: line 3, column 1: quoted field not closed at the end "
                          "of its line"),
              std::string::npos)
        << report;
    // Waited for only after all the reading, so the rows and the report are known to have come
    // while the tool was still being fed. The exit status is 2 because a row was skipped.
    const int status = c.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
}

// The child's peak memory (KiB) over `rows` rows of generated closes, fed
// through a pipe, written to /dev/null.
long peak_kib(std::size_t rows)
{
    // The same block is sent again and again, which keeps the generating cheap. Rows go out by the
    // thousand, so `rows` should be a multiple of 1000: 1500 would send 2000.
    std::string block;
    for (int i = 0; i < 1000; ++i)
        block += std::to_string(100 + i % 37) + "." + std::to_string(i % 100) + "\n";
    // With /dev/null as output nobody has to empty a pipe while this process writes; an unread
    // pipe would fill up and stop both sides.
    Child c = Child::start({"--follow", "--veltrane", "20", "--bandpass", "48,10", "-",
                            "-o", "/dev/null"});
    const std::string header = "Close\n";
    bool ok = write_all(c.in, header.data(), header.size());
    for (std::size_t done = 0; ok && done < rows; done += 1000)
        ok = write_all(c.in, block.data(), block.size());
    // Filled in when the child is waited for. ru_maxrss is in KiB on Linux. The checks come after
    // the wait, so a failed write still leaves no unreaped child.
    rusage use {};
    const int status = c.wait(&use);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return use.ru_maxrss;
}

TEST_F(Follow, MemoryStaysTheSameWhateverTheLength)
{
    std::signal(SIGPIPE, SIG_IGN);  // a child that failed shows as a failed write
    const long few = peak_kib(10000);
    // The short run measures the program with its fixed buffers, and the subtraction cancels them.
    // The limit is tight: even one byte kept for each of the 3,990,000 extra rows would be about
    // 3,900 KiB, above the 2048 allowed.
    const long many = peak_kib(4000000);
    // One float a row and filter would be 31 MiB more; the buffers are
    // the same whatever the length.
    EXPECT_LT(many - few, 2048) << few << " KiB for 10^4 rows, " << many << " for 4*10^6";
}

}  // namespace
