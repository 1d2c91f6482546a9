// The follow mode stopped: every write ends at a row end whatever signal
// ends the tool; checkpoints and --resume give, after any number of
// kill -9 and restarts, the bytes of a run never stopped; a checkpoint of
// another run is refused, saying what differs; a quote not closed on its
// line costs that row alone.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "checkpoint.h"
#include "child.h"
#include "follow.h"
#include "options.h"
#include "veltrane_engine.h"

namespace {

using namespace veltrane::test;
using veltrane::tool::Checkpoint;
using veltrane::tool::Options;

// A feed: a header, then `rows` closes.
std::string feed(std::size_t rows)
{
    std::string s = "Close\n";
    s.reserve(6 + rows * 8);
    char row[32];
    for (std::size_t i = 0; i < rows; ++i)
        s.append(row, static_cast<std::size_t>(
                          std::snprintf(row, sizeof row, "%zu.25\n", 1000 + i % 97)));
    return s;
}

// Everything a descriptor gives until its end.
std::string drain(int fd)
{
    std::string s;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return s;
        s.append(chunk, static_cast<std::size_t>(n));
    }
}

struct Ended {
    int status = -1;
    std::string out, err;
};

// The built tool, `input` written to its standard input (closed after),
// sent `sig` after `after` (none if 0); its status, output and errors.
Ended run_tool(const std::vector<std::string> &args, const std::string &input, int sig = 0,
               std::chrono::microseconds after = {})
{
    Child c = Child::start(args);
    Ended e;
    if (c.pid <= 0)
        return e;
    const int in = c.in;
    c.in = -1;
    std::thread writer([&] {
        (void)write_all(in, input.data(), input.size());  // the tool may be gone
        ::close(in);
    });
    std::thread reader([&] { e.out = drain(c.out); });
    std::thread errors([&] { e.err = drain(c.err); });
    if (sig != 0) {
        std::this_thread::sleep_for(after);
        ::kill(c.pid, sig);
    }
    e.status = c.wait();
    writer.join();
    reader.join();
    errors.join();
    return e;
}

bool killed_by(int status, int sig) { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }
bool exited_0(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

class FollowStop : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::signal(SIGPIPE, SIG_IGN);  // a write to a child that is gone fails, not kills
        char tmpl[] = "/tmp/veltrane-follow-stop.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        if (DIR *d = ::opendir(dir_.c_str())) {
            while (const dirent *e = ::readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    ::unlink(path(e->d_name).c_str());
            ::closedir(d);
        }
        ::rmdir(dir_.c_str());
    }
    std::string path(const char *name) const { return dir_ + "/" + name; }

    // The batch mode's output on in.csv: what every stopped run is a part of.
    std::string batch_output(const std::vector<std::string> &filters)
    {
        std::vector<std::string> args = filters;
        args.insert(args.end(), {path("in.csv"), "-o", path("batch.csv")});
        const Ended e = run_tool(args, "");
        EXPECT_TRUE(exited_0(e.status)) << e.err;
        return slurp(path("batch.csv"));
    }

    std::string dir_;
    long base_us_ = 0;  // a whole run's time
};

// `part` is the start of `whole` and ends at a row end.
::testing::AssertionResult whole_rows_of(const std::string &part, const std::string &whole)
{
    if (part.size() > whole.size() || whole.compare(0, part.size(), part) != 0)
        return ::testing::AssertionFailure()
               << part.size() << " bytes that are not the start of the whole output";
    if (!part.empty() && part.back() != '\n')
        return ::testing::AssertionFailure() << "ends inside a row, at byte " << part.size();
    return ::testing::AssertionSuccess();
}

TEST_F(FollowStop, EveryWriteEndsAtARowEnd)
{
    // 2 million rows through a pipe, the tool stopped
    // at several moments by each signal, to a pipe and to -o FILE.
    const std::string input = feed(2000000);
    spit(path("in.csv"), input);
    const std::string whole = batch_output({"--veltrane", "20"});
    int stopped = 0, runs = 0;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
        for (const bool to_file : {false, true}) {
            for (const int ms : {5, 30, 80}) {
                SCOPED_TRACE(std::string(strsignal(sig)) + (to_file ? ", -o FILE, " : ", pipe, ") +
                             std::to_string(ms) + " ms");
                std::vector<std::string> args = {"--follow", "--veltrane", "20"};
                if (to_file)
                    args.insert(args.end(), {"-o", path("out.csv")});
                ::unlink(path("out.csv").c_str());
                const Ended e = run_tool(args, input, sig, std::chrono::milliseconds(ms));
                ASSERT_TRUE(killed_by(e.status, sig) || exited_0(e.status)) << e.status << e.err;
                ++runs;
                stopped += killed_by(e.status, sig) ? 1 : 0;
                const std::string out = to_file ? slurp(path("out.csv")) : e.out;
                // The kernel may end a write to a file that SIGKILL
                // interrupts at a page boundary (the documented exception).
                if (sig == SIGKILL && to_file && !out.empty() && out.back() != '\n' &&
                    out.size() % 4096 == 0)
                    continue;
                EXPECT_TRUE(whole_rows_of(out, whole));
                if (exited_0(e.status))
                    EXPECT_EQ(out, whole);
            }
        }
    }
    // Most of them fall inside the run (a full one takes some 300 ms).
    EXPECT_GE(stopped, runs / 2) << stopped << " of " << runs << " runs stopped by the signal";
}

TEST_F(FollowStop, FiftyKillsAndRestartsGiveTheBytesOfOneRun)
{
    // One million rows, all four filters; restarted each time with
    // --resume, the input alternately from the file and through a pipe
    // that sends it again from its start; every tenth stop a SIGTERM.
    const std::string input = feed(1000000);
    spit(path("in.csv"), input);
    const std::vector<std::string> filters = {"--veltrane", "20", "--supersmoother", "10",
                                              "--highpass", "48", "--bandpass", "48,10"};
    const std::string whole = batch_output(filters);

    // A run never stopped, timed, to scale the moments of the kills.
    std::vector<std::string> base = {"--follow", "--state", path("state"), "--state-every",
                                     "20000", "--state-seconds", "0.005", "-o",
                                     path("out.csv")};
    base.insert(base.end(), filters.begin(), filters.end());
    {
        std::vector<std::string> args = base;
        args.push_back(path("in.csv"));
        const auto t0 = std::chrono::steady_clock::now();
        const Ended e = run_tool(args, "");
        const auto took = std::chrono::steady_clock::now() - t0;
        ASSERT_TRUE(exited_0(e.status)) << e.err;
        ASSERT_EQ(slurp(path("out.csv")), whole);
        ::unlink(path("state").c_str());
        ::unlink(path("out.csv").c_str());
        base_us_ = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    }

    // The start of a process: a run on a header and one row.
    long start_us = 0;
    {
        spit(path("one.csv"), "Close\n1\n");
        const auto t0 = std::chrono::steady_clock::now();
        const Ended e = run_tool({"--follow", "--veltrane", "20", path("one.csv")}, "");
        start_us = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now() - t0)
                       .count();
        ASSERT_TRUE(exited_0(e.status)) << e.err;
    }
    std::mt19937 random(20261224);  // fixed: a failure can be replayed
    // Each run gets the start of a process, the reading again of what was
    // read before (a fifth of the time it took), and a random slice of
    // some 1/60 of the whole run on average: the stops spread over most of
    // it.  A run that finishes starts the cycle again.
    std::uniform_int_distribution<long> slice(0, std::max(1000L, base_us_ / 30));
    int killed = 0, finished = 0;
    for (int k = 0; k < 50; ++k) {
        const bool resume = ::access(path("state").c_str(), F_OK) == 0;
        const bool from_pipe = k % 2 == 1;
        const int sig = k % 10 == 9 ? SIGTERM : SIGKILL;
        std::vector<std::string> args = base;
        if (resume)
            args.push_back("--resume");
        args.push_back(from_pipe ? "-" : path("in.csv"));
        SCOPED_TRACE("run " + std::to_string(k) + (from_pipe ? ", pipe" : ", file") +
                     (resume ? ", resumed" : ", first"));
        const std::string before = slurp(path("out.csv"));
        const long reread = static_cast<long>(
            static_cast<double>(base_us_) / 5 * static_cast<double>(before.size()) /
            static_cast<double>(whole.size()));
        const Ended e = run_tool(args, from_pipe ? input : std::string(), sig,
                                 std::chrono::microseconds(start_us + reread + slice(random)));
        ASSERT_TRUE(killed_by(e.status, sig) || exited_0(e.status)) << e.status << e.err;
        killed += killed_by(e.status, sig) ? 1 : 0;
        finished += exited_0(e.status) ? 1 : 0;
        const std::string out = slurp(path("out.csv"));
        ASSERT_EQ(whole.compare(0, out.size(), out), 0) << "run " << k << ": not the start";
        if (exited_0(e.status)) {
            // A run that reached the end: the bytes of one run, then a new
            // cycle from nothing, so that the later stops fall inside runs
            // again.
            ASSERT_TRUE(out == whole) << "run " << k << ": finished, not the bytes of one run";
            ::unlink(path("state").c_str());
            ::unlink(path("out.csv").c_str());
            continue;
        }
        if (sig == SIGTERM && killed_by(e.status, sig)) {
            // Stopped at a row end with its checkpoint saved there (or
            // before it wrote anything, still reading what it had read).
            Checkpoint c;
            ASSERT_FALSE(veltrane::tool::load(path("state"), c));
            if (out != before) {
                EXPECT_EQ(c.output_length, out.size());
                EXPECT_TRUE(whole_rows_of(out, whole));
            }
        }
    }
    const std::size_t reached = slurp(path("out.csv")).size();
    std::vector<std::string> args = base;
    if (::access(path("state").c_str(), F_OK) == 0)
        args.push_back("--resume");
    args.push_back(path("in.csv"));
    const Ended last = run_tool(args, "");
    ASSERT_TRUE(exited_0(last.status)) << last.err;
    EXPECT_TRUE(slurp(path("out.csv")) == whole) << "not the bytes of one run";
    std::printf("50 stops: %d by the signal, %d runs had finished, %zu of %zu bytes written "
                "before the last run; a whole run %ld us, a start %ld us\n",
                killed, finished, reached, whole.size(), base_us_, start_us);
    EXPECT_GE(killed, 25);
}

// Options as the command line gives them, and a run in process.
Options parsed(std::vector<std::string> args)
{
    args.insert(args.begin(), "veltrane");
    std::vector<const char *> argv;
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    Options o;
    std::string text;
    EXPECT_EQ(veltrane::tool::parse_options(static_cast<int>(argv.size()), argv.data(), o, text),
              veltrane::tool::Parsed::run)
        << text;
    return o;
}

TEST_F(FollowStop, AResumedRunGoesOnCheckingTheDates)
{
    // The last date before the checkpoint is part of it: a row older than
    // it, right after, is refused by the resumed run; and the date check
    // chosen must be the same.
    struct Case {
        const char *what;
        std::vector<std::string> args;
        const char *rows;  // appended before the resumed run
        const char *message;
    };
    const Case cases[] = {
        {"the first column", {}, "2024-01-02,4\n",
         "line 4, column 1: date \"2024-01-02\" (Date) is older than \"2024-01-03\" on line 3: "
         "the rows are not in date order"},
        {"a named column", {"--date-column", "Date"}, "2024-01-02,4\n", "is older than"},
        {"no check", {"--no-date-check"}, "2024-01-02,4\n", nullptr},
        {"ties, then newer", {}, "2024-01-03,4\n2024-01-09,5\n", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string first = "Date,Close\n2024-01-02,1\n2024-01-03,2\n";
        spit(path("in.csv"), first);
        std::vector<std::string> args = {"--follow", "--veltrane", "3", "--state",
                                         path("state"), "-o", path("out.csv")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(path("in.csv"));
        std::string error;
        ASSERT_EQ(veltrane::tool::run(parsed(args), {}, error), 0) << error;
        spit(path("in.csv"), first + c.rows);
        std::vector<std::string> again = args;
        again.insert(again.end() - 1, "--resume");
        const int status = veltrane::tool::run(parsed(again), {}, error);
        if (!c.message) {
            EXPECT_EQ(status, 0) << error;
        } else {
            EXPECT_EQ(status, 2);
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
        }
        // A checkpoint of another choice of date column is refused.
        spit(path("in.csv"), first);
        ASSERT_EQ(veltrane::tool::run(parsed(args), {}, error), 0) << error;
        std::vector<std::string> other = {"--follow", "--veltrane", "3", "--state",
                                          path("state"), "-o", path("out.csv"), "--resume"};
        if (c.args.empty())
            other.push_back("--no-date-check");
        other.push_back(path("in.csv"));
        EXPECT_EQ(veltrane::tool::run(parsed(other), {}, error), 2);
        EXPECT_NE(error.find("not this run's checkpoint"), std::string::npos) << error;
        ::unlink(path("state").c_str());
        ::unlink(path("out.csv").c_str());
    }
}

TEST_F(FollowStop, ResumesAFileThatGrew)
{
    // Two columns, --missing previous (the value to repeat is part of the
    // checkpoint), all four filters; the input cut at several rows, then
    // whole: each resumed run writes what the whole run writes after it.
    const std::string whole_input =
        "\xEF\xBB\xBF" "Date,A,B\r\nd1,1,2\r\nd2,NA,3\r\n\r\nd3,4,\r\nd4,,null\r\n"
        "d5,5,6\r\nd6,7,8\r\nd7,\"9\",NA\r\nd8,10,11\r\n";
    spit(path("in.csv"), whole_input);
    const std::vector<std::string> filters = {"-c", "B,A", "--missing", "previous",
                                              "--veltrane", "3", "--supersmoother", "4",
                                              "--highpass", "2", "--bandpass", "5,3"};
    const std::string whole = batch_output(filters);
    std::vector<std::size_t> cuts;  // after each line end
    for (std::size_t at = whole_input.find('\n', 20); at != std::string::npos;
         at = whole_input.find('\n', at + 1))
        cuts.push_back(at + 1);
    for (const std::size_t cut : cuts) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        std::vector<std::string> args = {"--follow", "--state", path("state"), "-o",
                                         path("out.csv"), path("in.csv")};
        args.insert(args.end(), filters.begin(), filters.end());
        spit(path("in.csv"), whole_input.substr(0, cut));
        std::string error;
        ASSERT_EQ(veltrane::tool::run(parsed(args), {}, error), 0) << error;
        spit(path("in.csv"), whole_input);
        args.push_back("--resume");
        ASSERT_EQ(veltrane::tool::run(parsed(args), {}, error), 0) << error;
        EXPECT_EQ(slurp(path("out.csv")), whole);

        // To standard output: only what comes after the checkpoint.
        spit(path("in.csv"), whole_input.substr(0, cut));
        args.pop_back();
        ASSERT_EQ(veltrane::tool::run(parsed(args), {}, error), 0) << error;
        const std::string first = slurp(path("out.csv"));
        spit(path("in.csv"), whole_input);
        args.erase(args.begin() + 3, args.begin() + 5);  // -o out.csv
        args.push_back("--resume");
        const int out = ::open(path("rest.csv").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(veltrane::tool::run(parsed(args), {0, out, 2}, error), 0) << error;
        ::close(out);
        EXPECT_EQ(first + slurp(path("rest.csv")), whole);
    }
}

TEST_F(FollowStop, RefusesACheckpointOfAnotherRun)
{
    const std::string input = feed(500);
    const std::vector<std::string> run_args = {"--follow", "--veltrane", "20", "--state",
                                               path("state"), "-o", path("out.csv")};
    auto first_run = [&] {
        spit(path("in.csv"), input);
        std::vector<std::string> args = run_args;
        args.push_back(path("in.csv"));
        std::string error;
        ASSERT_EQ(veltrane::tool::run(parsed(args), {}, error), 0) << error;
    };
    // A checkpoint rewritten with one field changed (and a right checksum).
    auto rewrite = [&](void (*change)(Checkpoint &)) {
        Checkpoint c;
        ASSERT_FALSE(veltrane::tool::load(path("state"), c));
        change(c);
        spit(path("state"), veltrane::tool::encode(c));
    };
    struct Case {
        const char *what;
        std::vector<std::string> args;  // those of the run, then these
        std::function<void()> change;   // to the input, output or checkpoint
        const char *message;
    };
    const Case cases[] = {
        {"another filter", {"--veltrane", "21"}, {},
         "state: not this run's checkpoint: saved with filters Veltrane(20), this run has "
         "filters Veltrane(20) Veltrane(21)"},
        {"another column", {"-c", "Open"}, {},
         "saved with --column Close, this run has --column Open"},
        {"another policy for missing values", {"--missing", "nan"}, {},
         "saved with --missing error, this run has --missing nan"},
        {"a byte of the input changed", {},
         [&] { spit(path("in.csv"), "Close\n1001.25" + input.substr(13)); },
         "state was saved from: its first 4006 bytes differ"},
        {"a shorter input", {}, [&] { spit(path("in.csv"), input.substr(0, 1000)); },
         "ends before byte 4006 where the checkpoint stands"},
        {"an input with a byte-order mark", {}, [&] { spit(path("in.csv"), "\xEF\xBB\xBF" + input); },
         "starts with a byte-order mark"},
        {"the output changed before its end", {},
         [&] {
             std::string out = slurp(path("out.csv"));
             out[out.size() - 100] = '9';
             spit(path("out.csv"), out);
         },
         "out.csv: not the output"},
        {"a shorter output", {},
         [&] { spit(path("out.csv"), slurp(path("out.csv")).substr(0, 50)); },
         "out.csv: not the output"},
        {"no output", {}, [&] { ::unlink(path("out.csv").c_str()); }, "cannot open it to resume it"},
        {"no checkpoint", {}, [&] { ::unlink(path("state").c_str()); },
         "cannot open the checkpoint"},
        {"a byte of the checkpoint changed", {},
         [&] {
             std::string s = slurp(path("state"));
             s[30] = static_cast<char>(s[30] ^ 1);
             spit(path("state"), s);
         },
         "its checksum does not match"},
        {"a checkpoint cut short", {},
         [&] { spit(path("state"), slurp(path("state")).substr(0, 60)); }, "cut short"},
        {"not a checkpoint", {}, [&] { spit(path("state"), "Close\n1\n"); },
         "not a checkpoint of the follow mode"},
        {"snapshots of another size", {},
         [&] {
             rewrite([](Checkpoint &c) {
                 c.snapshot_size = 40;
                 c.snapshots.resize(40);
             });
         },
         "its states are snapshots of 40 bytes"},
        {"a snapshot the engine refuses", {},
         [&] { rewrite([](Checkpoint &c) { c.snapshots.assign(c.snapshots.size(), 0xEE); }); },
         "the engine refused the state of column 1"},
        {"a state of another filter than its column's", {},
         [&] {
             rewrite([](Checkpoint &c) {
                 veltrane_state s;
                 ASSERT_EQ(veltrane_state_init(&s, VELTRANE_FILTER_SUPER_SMOOTHER, 20, 0), 0);
                 ASSERT_EQ(veltrane_state_snapshot(&s, c.snapshots.data(), c.snapshots.size()),
                           0);
             });
         },
         "the engine refused the state of column 1 (error -14)"},
        {"another count of kept columns", {},
         [&] {
             rewrite([](Checkpoint &c) {
                 c.previous.push_back(1.0f);
                 c.snapshots.insert(c.snapshots.end(), c.snapshots.begin(), c.snapshots.end());
             });
         },
         "saved by another version"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        first_run();
        if (c.change)
            c.change();
        const std::string out_before = slurp(path("out.csv"));
        std::vector<std::string> args = run_args;
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--resume", path("in.csv")});
        std::string error;
        EXPECT_EQ(veltrane::tool::run(parsed(args), {}, error), 2);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(slurp(path("out.csv")), out_before);  // left as it was
    }
    // The checkpoint is never saved over the input or the output.
    first_run();
    const std::string out_before = slurp(path("out.csv"));
    for (const char *over : {"in.csv", "out.csv"}) {
        SCOPED_TRACE(over);
        std::string error;
        EXPECT_EQ(veltrane::tool::run(parsed({"--follow", "--veltrane", "20", "--state",
                                              path(over), "-o", path("out.csv"),
                                              path("in.csv")}),
                                      {}, error),
                  2);
        EXPECT_NE(error.find(std::string(over) + ": is the " +
                             (over[0] == 'i' ? "input" : "output")),
                  std::string::npos)
            << error;
        EXPECT_EQ(slurp(path("in.csv")), input);
        EXPECT_EQ(slurp(path("out.csv")), out_before);
    }
}

TEST_F(FollowStop, CheckpointsDecodeOnlyWhole)
{
    // Every cut and every changed byte of a checkpoint is refused, never
    // read astray (under the sanitizers too).
    Checkpoint c;
    c.consumed = 123;
    c.line = 9;
    c.rows = 7;
    c.options = "--column Close\n--missing error\nfilters Veltrane(20)";
    c.output_end = "1,1\n2,2\n";
    c.previous = {1.5f};
    c.snapshot_size = 48;
    c.snapshots.assign(96, 0x5A);
    const std::string bytes = veltrane::tool::encode(c);
    Checkpoint d;
    ASSERT_FALSE(veltrane::tool::decode(bytes, d));
    EXPECT_EQ(veltrane::tool::encode(d), bytes);
    for (std::size_t n = 0; n < bytes.size(); ++n)
        EXPECT_TRUE(veltrane::tool::decode(bytes.substr(0, n), d)) << n << " bytes";
    for (std::size_t at = 0; at < bytes.size(); ++at)
        for (const int bit : {0, 7}) {
            std::string changed = bytes;
            changed[at] = static_cast<char>(changed[at] ^ (1 << bit));
            EXPECT_TRUE(veltrane::tool::decode(changed, d)) << "byte " << at;
        }
    // Sizes that would overflow or allocate without bound, with a right
    // checksum: refused by the sizes, before anything is allocated.
    for (const std::size_t field : {64u, 68u, 72u, 76u, 80u, 84u}) {
        std::string big = bytes.substr(0, bytes.size() - 8);
        for (std::size_t i = 0; i < 4; ++i)
            big[field + i] = '\xFF';
        const std::uint64_t sum = veltrane::tool::fnv1a(veltrane::tool::kFnvBasis, big);
        for (int i = 0; i < 8; ++i)
            big.push_back(static_cast<char>((sum >> (8 * i)) & 0xFF));
        EXPECT_TRUE(veltrane::tool::decode(big, d)) << "field at " << field;
    }
}

}  // namespace
