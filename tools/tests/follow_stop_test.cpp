// The follow mode stopped: every write ends at a row end whatever signal
// ends the tool; checkpoints and --resume give, after any number of
// kill -9 and restarts, the bytes of a run never stopped; a checkpoint of
// another run is refused, saying what differs; a quote not closed on its
// line costs that row alone.
#include <chrono>
#include <cstdio>
#include <cstring>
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

namespace {

using namespace veltrane::test;
using veltrane::tool::Checkpoint;
using veltrane::tool::Options;

// The feed: a header, then `rows` closes.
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
    // The repro: 2 million rows through a pipe, the tool stopped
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

    std::mt19937 random(20261224);  // fixed: a failure can be replayed
    // Each run gets a slice of the run's time, plus the start of a process
    // and the reading again of what was read before.
    std::uniform_int_distribution<long> moment(500, std::max(2000L, base_us_ / 15));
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
        const Ended e = run_tool(args, from_pipe ? input : std::string(), sig,
                                 std::chrono::microseconds(moment(random)));
        ASSERT_TRUE(killed_by(e.status, sig) || exited_0(e.status)) << e.status << e.err;
        killed += killed_by(e.status, sig) ? 1 : 0;
        finished += exited_0(e.status) ? 1 : 0;
        const std::string out = slurp(path("out.csv"));
        ASSERT_EQ(whole.compare(0, out.size(), out), 0) << "run " << k << ": not the start";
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
    args.insert(args.end(), {"--resume", path("in.csv")});
    const Ended last = run_tool(args, "");
    ASSERT_TRUE(exited_0(last.status)) << last.err;
    EXPECT_TRUE(slurp(path("out.csv")) == whole) << "not the bytes of one run";
    std::printf("50 stops: %d by the signal, %d runs had finished, %zu of %zu bytes written "
                "before the last run; a whole run %ld us\n",
                killed, finished, reached, whole.size(), base_us_);
    EXPECT_GE(killed, 25);
}

}  // namespace
