#include "tool.h"

#include <charconv>
#include <cstdarg>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "text.h"
#include "veltrane.h"

extern char **environ;

#ifdef VELTRANE_WRAPPED_CALLS
// The tool's fsync and open calls, seen through the linker's --wrap (see
// CMakeLists.txt): what each fsync synced, what the target and its
// directory held at that moment, and a failure to give instead of the
// real call; and whether open may make unnamed files (O_TMPFILE).
namespace {
struct FsyncCall {
    bool directory = false;
    off_t size = 0;
    std::string target;            // the watched path's contents at the call
    std::set<std::string> listing;  // the names in its directory
};
struct FsyncSpy {
    bool on = false;
    std::string watched;
    std::vector<FsyncCall> calls;
    std::size_t fail_call = SIZE_MAX;
    int fail_errno = 0;
} g_fsync;
struct OpenSpy {
    bool refuse_unnamed = false;  // O_TMPFILE fails with EOPNOTSUPP
    int refused = 0;
} g_open;
std::set<std::string> files_in(const std::string &dir);
}  // namespace

extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd)
{
    if (!g_fsync.on)
        return __real_fsync(fd);
    struct stat st {};
    ::fstat(fd, &st);
    std::ifstream f(g_fsync.watched, std::ios::binary);
    g_fsync.calls.push_back(
        {S_ISDIR(st.st_mode), st.st_size, std::string(std::istreambuf_iterator<char>(f), {}),
         files_in(g_fsync.watched.substr(0, g_fsync.watched.rfind('/')))});
    if (g_fsync.calls.size() - 1 == g_fsync.fail_call) {
        errno = g_fsync.fail_errno;
        return -1;
    }
    return __real_fsync(fd);
}

extern "C" int __real_open(const char *path, int flags, ...);
extern "C" int __wrap_open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (g_open.refuse_unnamed && (flags & O_TMPFILE) == O_TMPFILE) {
        ++g_open.refused;
        errno = EOPNOTSUPP;
        return -1;
    }
    return __real_open(path, flags, mode);
}
#endif

namespace {

using veltrane::tool::Filter;
using veltrane::tool::Kind;
using veltrane::tool::Options;

// A file that cannot be opened reads as an empty string, so a missing output shows up as a
// mismatch with the expected text.
std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Truncates an existing file in place, so its mode stays and a symbolic link is followed. The
// stream is a temporary: it is flushed and closed before the next statement runs.
void spit(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Equality of bits is stricter than ==: it tells +0 from -0, and it lets a NaN match the same NaN.
std::uint32_t bits(float v)
{
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// A separator at the very end adds no empty part: "a\nb\n" gives two lines. Quotes mean nothing
// here, so "BandPass(48,10)" in a header would be cut in two; the tests compare header lines whole
// and split only data rows.
std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> parts;
    std::stringstream in(s);
    for (std::string part; std::getline(in, part, sep);)
        parts.push_back(part);
    return parts;
}

// Lists hidden names too, and does not descend into subdirectories. A directory that cannot be
// opened gives an empty set.
std::set<std::string> files_in(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (const dirent *e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.insert(e->d_name);
        ::closedir(d);
    }
    return names;
}

// lstat keeps a symbolic link from being followed: the link itself is unlinked, not what it points
// to. files_in has finished reading the directory before the first entry is removed.
void remove_tree(const std::string &path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        for (const auto &name : files_in(path))
            remove_tree(path + "/" + name);
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

// Reads to end of file or to the first error other than EINTR. On a pipe the end comes only once
// every write end is closed, so the caller must close its own copy first.
std::string read_all(int fd)
{
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            s.append(buf, static_cast<std::size_t>(n));
    return s;
}

// Continues after short writes. To get false, rather than be killed, when the reader of a pipe has
// gone, the caller must have SIGPIPE ignored.
bool write_all(int fd, const std::string &s)
{
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The built tool as a child process, its standard input a pipe, its
// standard output /dev/null, its standard error a pipe; the cleanup
// signals at their default action unless `ignored`.
struct Child {
    // Stays -1 if the pipes or the fork fail. To kill(), -1 would mean every process the caller
    // may signal.
    pid_t pid = -1;
    int in = -1;
    int err = -1;

    // Waits for it: its wait status (and its resource use).
    int wait(rusage *use = nullptr)
    {
        if (in >= 0)
            ::close(in);
        in = -1;
        int status = 0;
        rusage ignored {};
        while (::wait4(pid, &status, 0, use ? use : &ignored) < 0 && errno == EINTR) {
        }
        return status;
    }
    ~Child()
    {
        if (in >= 0)
            ::close(in);
        if (err >= 0)
            ::close(err);
    }
};

// Builds the argument and environment arrays, then forks and executes VELTRANE_TOOL. `env` holds
// extra NAME=value strings, `ignored` is one of the three cleanup signals or 0 for none, and
// `in_child` runs in the child just before the exec.
Child start_tool(const std::vector<std::string> &args, std::vector<std::string> env = {},
                 int ignored = 0, const std::function<void()> &in_child = {})
{
    std::vector<std::string> words{VELTRANE_TOOL};
    words.insert(words.end(), args.begin(), args.end());
    // The pointers are taken only once `words` is complete, since a later insertion could move the
    // strings. The same holds for `env` and `envp` below.
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // The inherited variables go after the caller's, because getenv takes the first match: a
    // TMPDIR passed in `env` wins over one already set.
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Close-on-exec keeps the parent's ends out of the tool. If the tool inherited the write end
    // of its own input, it would never see end of file there. The copies dup2 makes at 0 and 2 do
    // not carry the flag.
    int in[2], err[2];
    Child c;
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return c;
    c.pid = ::fork();
    if (c.pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(err[1], 2);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        // An ignored signal stays ignored across exec, so the dispositions are set here rather
        // than left to however the test program was started.
        for (const int s : {SIGINT, SIGTERM, SIGHUP})
            std::signal(s, s == ignored ? SIG_IGN : SIG_DFL);
        // The signal mask survives exec as well; a signal blocked here would stay pending in the
        // tool instead of ending it.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Runs after the descriptors and signals are set up; resource limits and ignored signals
        // set here last through the exec. If the exec fails, _exit ends the copy of the test
        // program without running its exit handlers or flushing its buffers a second time.
        if (in_child)
            in_child();
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(err[1]);
    // With the child's ends closed in the parent, reading `err` ends when the tool exits, and
    // writing to `in` fails once the tool is gone instead of filling a pipe nobody reads.
    c.in = in[1];
    c.err = err[0];
    return c;
}

class Tool : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/veltrane-tool-test.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { remove_tree(dir_); }
    std::string path(const char *name) const { return dir_ + "/" + name; }
    std::set<std::string> files() const { return files_in(dir_); }
    // Waits (at most 20 s) until process `pid` holds a descriptor on a
    // file in the directory: the -o target's temporary file, which has no
    // name there when it is unnamed ("DIR/#INODE (deleted)" in /proc).
    bool wait_for_output(pid_t pid) const
    {
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        for (int i = 0; i < 20000; ++i) {
            for (const auto &fd : files_in(fds)) {
                char to[4096];
                const ssize_t n = ::readlink((fds + "/" + fd).c_str(), to, sizeof to);
                if (n > 0 && std::string(to, static_cast<std::size_t>(n)).rfind(dir_ + "/", 0) == 0)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Whether the directory's file system makes unnamed files (O_TMPFILE),
    // with which no temporary file is ever left behind.
    bool unnamed_files() const
    {
        const int fd = ::open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }
    // Runs `body` in a child process as a user other than root (root drops
    // to nobody), for checks of permissions root does not have to respect:
    // its status (100: root could not become nobody) and what it reported.
    int as_other_user(const std::function<int(std::string &)> &body, std::string &report) const
    {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0)
            return -1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipe_fds[0]);
            if (::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(100);
            std::string error;
            const int status = body(error);
            write_all(pipe_fds[1], error);
            ::_exit(status);
        }
        ::close(pipe_fds[1]);
        report = read_all(pipe_fds[0]);
        ::close(pipe_fds[0]);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    static Options options(std::string input, std::vector<Filter> filters)
    {
        Options o;
        o.input = std::move(input);
        o.filters = std::move(filters);
        return o;
    }
    // Runs Veltrane(10) over in.csv (which it writes) into `output`.
    int run_to(const std::string &output, std::string &error,
               const std::string &input = "Close\n1\n2\n3\n")
    {
        spit(path("in.csv"), input);
        Options o = options(path("in.csv"), {{Kind::veltrane, 10, 0}});
        o.output = output;
        return veltrane::tool::run(o, {}, error);
    }

    std::string dir_;
};

// What run_to writes for its default input.
const std::string kOutput = "Close,Veltrane(10)\n1,1\n2,2\n3,3\n";

// The third number is the second period, which only band_pass uses. The order here is the order of
// the added columns.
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
    // The header ends in CRLF, so every output record does, including d1 and d5, whose neighbours
    // in the input mix LF and CRLF; the CRLF inside the quoted cell of d1 is data and stays. Blank
    // lines vanish. "5" in quotes and 5.0 keep their spelling while both count as 5. The last
    // heading is quoted because it contains a comma.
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
        // The comma is part of the comparison, so an input row ending in 1 cannot pass as the
        // start of an output row ending in 12.
        ASSERT_EQ(out[i].compare(0, in[i].size() + 1, in[i] + ","), 0) << out[i];
        const std::vector<std::string> cells = split(out[i], ',');
        // Six cells from the input and four added ones: the close is cell 4 and the filters'
        // results are cells 6 to 9.
        ASSERT_EQ(cells.size(), 10u);
        // The whole cell must be a number. The tool writes the shortest text that reads back as
        // the same float, so parsing it loses nothing and the bits can be compared.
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

TEST_F(Tool, SeveralColumnsUnderManyPeriods)
{
    // From the command line: every filter of each column, the first
    // column's first, each named after its column.
    const char *args[] = {"veltrane", "--column", "Open,Close", "--veltrane", "10:30:10",
                          "--bandpass", "20:30:10,5", VELTRANE_DAILY_CSV};
    Options o;
    std::string text;
    // The 8 is the number of entries in `args`. 10:30:10 stands for the periods 10, 20 and 30, and
    // 20:30:10,5 for 20 and 30 with second period 5: five filters for each of two columns, so ten
    // new cells after the original six.
    ASSERT_EQ(veltrane::tool::parse_options(8, args, o, text), veltrane::tool::Parsed::run)
        << text;
    o.output = path("out.csv");
    std::string error;
    ASSERT_EQ(veltrane::tool::run(o, {}, error), 0) << error;

    const std::vector<std::string> in = split(slurp(VELTRANE_DAILY_CSV), '\n');
    const std::vector<std::string> out = split(slurp(path("out.csv")), '\n');
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(out[0], in[0] +
                          ",Open Veltrane(10),Open Veltrane(20),Open Veltrane(30),"
                          "\"Open BandPass(20,5)\",\"Open BandPass(30,5)\","
                          "Close Veltrane(10),Close Veltrane(20),Close Veltrane(30),"
                          "\"Close BandPass(20,5)\",\"Close BandPass(30,5)\"");
    std::vector<std::vector<float>> series(2), written(10);
    auto number = [](const std::string &s) {
        float v = 0;
        const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        EXPECT_EQ(r.ptr, s.data() + s.size()) << s;
        return v;
    };
    for (std::size_t i = 1; i < in.size(); ++i) {
        const std::vector<std::string> cells = split(out[i], ',');
        ASSERT_EQ(cells.size(), 16u);
        series[0].push_back(number(cells[1]));  // Open
        series[1].push_back(number(cells[4]));  // Close
        for (std::size_t k = 0; k < 10; ++k)
            written[k].push_back(number(cells[6 + k]));
    }
    const int n = static_cast<int>(series[0].size());
    std::vector<float> want(series[0].size());
    for (std::size_t c = 0; c < 2; ++c) {
        // The results are grouped by column. For c = 1 and k = 3 the series is Close, the period
        // 20 + 10 * 0 = 20, and the result is written[5 * 1 + 3] = written[8], which came from
        // cell 14.
        for (std::size_t k = 0; k < 5; ++k) {
            if (k < 3)
                Veltrane(series[c].data(), 10 * static_cast<int>(k + 1), n, want.data());
            else
                BandPass(series[c].data(), 20 + 10 * static_cast<int>(k - 3), 5, n, want.data());
            for (std::size_t i = 0; i < want.size(); ++i)
                ASSERT_EQ(bits(written[5 * c + k][i]), bits(want[i]))
                    << "column " << c << " filter " << k << " row " << i;
        }
    }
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
    // The writer needs its own thread: once the pipe is full, write blocks until run reads.
    // Closing the write end afterwards gives run its end of file.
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
    // A pipe cannot be rewound, so this run makes its second pass over the spool file, while the
    // run by path reads the regular file again. Both routes must give the same bytes.
    const int status = veltrane::tool::run(options("-", kAllFour), {pipe_fds[0], out}, error);
    // Joined before the status is asserted, as a failed ASSERT returns from the test and
    // destroying a thread still joinable would terminate the program.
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
    // The input is read a second time while the output is being written. Truncating the target at
    // the start would destroy the rows still to be copied, so the new contents must replace the
    // file only at the end.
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
        {"Close\n1\n", "Close", "no/such/dir/out.csv",
         "out.csv: cannot create a temporary file in " /* dir_ */},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        ::unlink(path("in.csv").c_str());
        if (c.input)
            spit(path("in.csv"), c.input);
        // Restored for each case, so one case cannot pass or fail on what another left. In the
        // last case the target is a different path, and this file must simply stay untouched.
        spit(path("out.csv"), "old\n");
        Options o = options(path("in.csv"), {{Kind::veltrane, 10, 0}});
        o.column.name = c.column;
        o.output = dir_ + "/" + c.output;
        std::string error;
        EXPECT_EQ(veltrane::tool::run(o, {}, error), 2);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(slurp(path("out.csv")), "old\n");
        // The target is prepared before the input is parsed, so this also checks that a bad row
        // found afterwards leaves no temporary file behind.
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
    // With umask 022 an ordinary new file gets 0666 & ~022 = 0644, whereas one made by mkstemp
    // would have 0600. The mask belongs to the whole process, so it is put back before any
    // assertion can return.
    const mode_t old = ::umask(022);
    std::string error;
    const int status = veltrane::tool::run(o, {}, error);
    ::umask(old);
    ASSERT_EQ(status, 0) << error;
    struct stat st {};
    ASSERT_EQ(::stat(path("out.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(Tool, DashIsStandardOutput)
{
    spit(path("in.csv"), "Close\n1\n2\n3\n");
    const int out = ::open(path("stdout.csv").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(out, 0);
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir_.c_str()), 0);  // where a file named "-" would appear
    Options o = options("in.csv", {{Kind::veltrane, 10, 0}});
    o.output = "-";
    std::string error;
    const int status = veltrane::tool::run(o, {0, out}, error);
    // Goes back before the status is checked: a failed assertion would otherwise leave the process
    // in a directory that TearDown removes, and later relative paths would break.
    ASSERT_EQ(::chdir(cwd), 0);
    ::close(out);
    ASSERT_EQ(status, 0) << error;
    EXPECT_EQ(slurp(path("stdout.csv")), kOutput);
    EXPECT_EQ(files(), (std::set<std::string>{"in.csv", "stdout.csv"}));
}

TEST_F(Tool, AReplacedFileKeepsItsModeAndOwner)
{
    const bool root = ::geteuid() == 0;
    spit(path("out.csv"), "old\n");
    ASSERT_EQ(::chmod(path("out.csv").c_str(), 0640), 0);
    // Only root can give a file to another user. For anyone else just the mode is checked.
    if (root)
        ASSERT_EQ(::chown(path("out.csv").c_str(), 65534, 65534), 0);
    // A newly created file would get 0644 under this mask, so finding 0640 afterwards shows that
    // the old file's mode was carried over.
    const mode_t old = ::umask(022);
    std::string error;
    const int status = run_to(path("out.csv"), error);
    ::umask(old);
    ASSERT_EQ(status, 0) << error;
    EXPECT_EQ(slurp(path("out.csv")), kOutput);
    struct stat st {};
    ASSERT_EQ(::stat(path("out.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
}

// A file the user may not write is refused, as open() would refuse it,
// though its directory would let a rename replace it.  Checked as a user
// other than root (root drops to nobody in a child process); root itself
// may write it, as open() would let it.
TEST_F(Tool, RefusesAFileTheUserMayNotWrite)
{
    spit(path("out.csv"), "old\n");
    ASSERT_EQ(::chmod(path("out.csv").c_str(), 0444), 0);
    // mkdtemp makes the directory 0700. Opened to all, it lets nobody create and rename files in
    // it, so the refusal can come only from the mode of out.csv.
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
    spit(path("in.csv"), "Close\n1\n2\n3\n");
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        // The order matters: after setuid the process no longer has the privilege to change its
        // groups. Status 100 cannot be mistaken for run's 0 or 2.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        Options o = options(path("in.csv"), {{Kind::veltrane, 10, 0}});
        o.output = path("out.csv");
        std::string error;
        const int status = veltrane::tool::run(o, {}, error);
        // `error` was filled in the child's own memory, so its text goes to the parent through the
        // pipe.
        write_all(report[1], error);
        ::_exit(status);
    }
    ::close(report[1]);
    const std::string error = read_all(report[0]);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100)
        GTEST_SKIP() << "root could not become nobody here: the refusal is not checked";
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(error.find("out.csv: cannot write it: Permission denied"), std::string::npos)
        << error;
    EXPECT_EQ(slurp(path("out.csv")), "old\n");
    EXPECT_EQ(files(), (std::set<std::string>{"in.csv", "out.csv"}));

    // Root succeeds on the same file, and the replacement must still be read-only.
    if (::geteuid() == 0) {
        std::string root_error;
        ASSERT_EQ(run_to(path("out.csv"), root_error), 0) << root_error;
        EXPECT_EQ(slurp(path("out.csv")), kOutput);
        struct stat st {};
        ASSERT_EQ(::stat(path("out.csv").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u);
    }
}

TEST_F(Tool, FollowsSymbolicLinksAndKeepsThem)
{
    ASSERT_EQ(::mkdir(path("real").c_str(), 0755), 0);
    spit(path("real/data.csv"), "old\n");
    ASSERT_EQ(::chmod(path("real/data.csv").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("real/data.csv", path("link.csv").c_str()), 0);       // relative
    ASSERT_EQ(::symlink(path("link.csv").c_str(), path("chain.csv").c_str()), 0);  // to a link
    // A relative link is resolved from the directory that holds it: to-dangling.csv leads to
    // real/dangling.csv, and ../real/new.csv from there is real/new.csv, which does not exist
    // until the third case writes it.
    ASSERT_EQ(::symlink("../real/new.csv", path("real/dangling.csv").c_str()), 0);
    ASSERT_EQ(::symlink("real/dangling.csv", path("to-dangling.csv").c_str()), 0);
    struct Case {
        const char *target;
        const char *file;  // the file written
    };
    for (const Case c : {Case{"link.csv", "real/data.csv"}, Case{"chain.csv", "real/data.csv"},
                         Case{"to-dangling.csv", "real/new.csv"}}) {
        SCOPED_TRACE(c.target);
        // Reset each time, or the second case would find the first one's output and pass without
        // writing anything.
        spit(path("real/data.csv"), "old\n");
        std::string error;
        ASSERT_EQ(run_to(path(c.target), error), 0) << error;
        EXPECT_EQ(slurp(path(c.file)), kOutput);
        struct stat st {};
        ASSERT_EQ(::lstat(path(c.target).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    char target[256] = {};
    // readlink adds no terminator; the zeroed array, with one byte held back, supplies it.
    ASSERT_GT(::readlink(path("link.csv").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "real/data.csv");
    struct stat st {};
    ASSERT_EQ(::stat(path("real/data.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // No temporary file left, in either directory.
    EXPECT_EQ(files(), (std::set<std::string>{"chain.csv", "in.csv", "link.csv", "real",
                                              "to-dangling.csv"}));
    EXPECT_EQ(files_in(path("real")),
              (std::set<std::string>{"dangling.csv", "data.csv", "new.csv"}));
}

TEST_F(Tool, WritesDevicesFifosAndDescriptorsDirectly)
{
    // A FIFO: the reader gets the output, and it stays a FIFO.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO for writing blocks until somebody opens it for reading, hence the thread. The
    // run is checked with EXPECT so that the join below is always reached.
    std::thread reader([&] {
        const int fd = ::open(path("fifo").c_str(), O_RDONLY);
        received = read_all(fd);
        ::close(fd);
    });
    std::string error;
    EXPECT_EQ(run_to(path("fifo"), error), 0) << error;
    reader.join();
    EXPECT_EQ(received, kOutput);
    struct stat st {};
    ASSERT_EQ(::lstat(path("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A bad input writes nothing to it.
    const int fd = ::open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    // O_NONBLOCK lets this open succeed with no writer present. The read below then tells the
    // cases apart: 0 means no writer and no data, while a writer still open would give -1 with
    // EAGAIN.
    ASSERT_GE(fd, 0);
    EXPECT_EQ(run_to(path("fifo"), error, "Close\n1\nx\n"), 2);
    char byte;
    EXPECT_EQ(::read(fd, &byte, 1), 0);  // nothing, and no writer left
    ::close(fd);

    // A pipe reached through the link to one of the tool's descriptors,
    // as /dev/stdout is.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // The output is a few dozen bytes and fits in the pipe, so no reader thread is needed. The
    // write end is closed before read_all, which would otherwise wait for more.
    EXPECT_EQ(run_to("/proc/self/fd/" + std::to_string(pipe_fds[1]), error), 0) << error;
    ::close(pipe_fds[1]);
    EXPECT_EQ(read_all(pipe_fds[0]), kOutput);
    ::close(pipe_fds[0]);
    // A deleted file held open: its link leads to no path, so it is
    // written through the link itself.
    const int held = ::open(path("held.csv").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::unlink(path("held.csv").c_str()), 0);
    EXPECT_EQ(run_to("/proc/self/fd/" + std::to_string(held), error), 0) << error;
    ::lseek(held, 0, SEEK_SET);
    EXPECT_EQ(read_all(held), kOutput);
    ::close(held);

    // A socket cannot be opened: an error, and it stays a socket.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path("sock").c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    EXPECT_EQ(run_to(path("sock"), error), 2);
    EXPECT_NE(error.find("sock: cannot open it for writing: No such device or address"),
              std::string::npos)
        << error;
    ::close(sock);
    ASSERT_EQ(::lstat(path("sock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));

    // A character device like /dev/null (made here, never the real one;
    // needs the privilege to make device nodes).
    if (::mknod(path("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
        EXPECT_EQ(run_to(path("null"), error), 0) << error;
        ASSERT_EQ(::lstat(path("null").c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        EXPECT_EQ(st.st_rdev, ::makedev(1, 3));
    }
    // Looks for a leading dot rather than comparing the whole list, because "null" exists only
    // where mknod was permitted.
    for (const auto &name : files())
        EXPECT_NE(name[0], '.') << "a temporary file left: " << name;
}

TEST_F(Tool, RefusesTargetsThatCannotBeFiles)
{
    ASSERT_EQ(::mkdir(path("dir").c_str(), 0755), 0);
    // A link to itself, which the system gives up resolving with ELOOP.
    ASSERT_EQ(::symlink("loop.csv", path("loop.csv").c_str()), 0);
    struct Case {
        std::string target;
        std::string message;
    };
    const Case cases[] = {
        {path("dir"), "dir: is a directory"},
        {path("loop.csv"), "loop.csv: cannot open it: Too many levels of symbolic links"},
        {"", "-o: the file name is empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        std::string error;
        EXPECT_EQ(run_to(c.target, error), 2);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    EXPECT_EQ(files(), (std::set<std::string>{"dir", "in.csv", "loop.csv"}));
}

// SIGINT, SIGTERM and SIGHUP during a run remove the temporary file (when
// it has a name), leave the target as it was, and end the tool by the
// signal (128 + N in a shell).  The run is held in its first pass by an
// input left open.
TEST_F(Tool, ASignalRemovesTheTemporaryFile)
{
    std::signal(SIGPIPE, SIG_IGN);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        spit(path("out.csv"), "old\n");
        Child c = start_tool({"--veltrane", "20", "-o", path("out.csv"), "-"});
        ASSERT_GT(c.pid, 0);
        ASSERT_TRUE(write_all(c.in, "Close\n1\n2\n"));
        ASSERT_TRUE(wait_for_output(c.pid)) << "the temporary file was never made";
        ASSERT_EQ(::kill(c.pid, sig), 0);
        const int status = c.wait();
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(files(), std::set<std::string>{"out.csv"});
        EXPECT_EQ(slurp(path("out.csv")), "old\n");
    }
    // A signal ignored when the tool starts (nohup) stays ignored.
    Child c = start_tool({"--veltrane", "2", "-o", path("out.csv"), "-"}, {}, SIGHUP);
    ASSERT_TRUE(write_all(c.in, "Close\n1\n"));
    ASSERT_TRUE(wait_for_output(c.pid));
    ASSERT_EQ(::kill(c.pid, SIGHUP), 0);
    ASSERT_TRUE(write_all(c.in, "2\n"));
    const int status = c.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << read_all(c.err);
    EXPECT_EQ(slurp(path("out.csv")), "Close,Veltrane(2)\n1,1\n2,2\n");
}

// A spool file that cannot be written (here a file-size limit, with
// SIGXFSZ ignored so that write() fails with EFBIG, as on a full disk it
// fails with ENOSPC) is reported as that write, not as a read error.
TEST_F(Tool, AFailedSpoolWriteIsReportedAsSuch)
{
    std::signal(SIGPIPE, SIG_IGN);
    Child c = start_tool({"--veltrane", "20", "-"}, {"TMPDIR=" + dir_}, 0, [] {
        // 65536 bytes. With a 6-byte header and 5 bytes a row, the copy reaches the limit after
        // about 13,100 of the 50,000 rows. The limit covers regular files, not the pipes.
        const rlimit limit{64 << 10, 64 << 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, SIG_IGN);
    });
    ASSERT_GT(c.pid, 0);
    std::string input = "Close\n";
    for (int i = 0; i < 50000; ++i)
        input += "1.25\n";  // 256 kB: more than the limit
    // The result is not checked, since false is expected here: the tool exits with input still
    // unread, and the ignored SIGPIPE turns that into a failed write.
    write_all(c.in, input);  // stops when the tool has given up
    const int status = c.wait();
    const std::string err = read_all(c.err);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 2);
    // The read callback returns -1 for a failed spool write just as for a failed read, but records
    // errno in the spool. run_checked looks at that record first, which is how EFBIG becomes this
    // text.
    EXPECT_EQ(err, "veltrane: standard input: cannot write the spool file that holds a copy of "
                   "it in " + dir_ + " ($TMPDIR): File too large\n");
    EXPECT_TRUE(files().empty());  // the spool file was never linked there
}

TEST_F(Tool, MessagesCarryNoRawControlBytes)
{
    struct Case {
        std::string input;  // of in.csv
        std::string path;   // read instead of in.csv, when not empty
        std::string shown;
    };
    // The first input has no Close column, so the message lists the headings it found. The bytes
    // 9B and FF stand alone and are not valid UTF-8, so they are escaped like the control bytes.
    // In the last case the bytes come from the file name.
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
        // printable writes its escapes in plain ASCII and leaves backslashes alone, so applying it
        // to an already escaped message changes nothing. A single raw control byte or line feed
        // would make the two differ.
        EXPECT_EQ(veltrane::text::printable(error), error);  // nothing left to escape
    }
}

// The batch mode filters its rows in blocks: whatever their size (a row,
// two, sizes that put a boundary inside the four seeds or at any row, the
// tool's own), the bytes are those of the exports run on the whole series
// and written as the shortest text of each float.  The fixture has two
// columns with missing cells (filled by the test as each --missing policy
// says), quoted fields holding line ends, blank lines, CRLF and a
// byte-order mark; the filters include periods 0, 1 and 2.
TEST_F(Tool, AnyBlockSizeGivesTheExportsBytes)
{
    const std::vector<Filter> filters = {{Kind::veltrane, 3, 0},   {Kind::super_smoother, 10, 0},
                                         {Kind::high_pass, 48, 0}, {Kind::band_pass, 48, 10},
                                         {Kind::veltrane, 0, 0},   {Kind::high_pass, 1, 0},
                                         {Kind::band_pass, 2, 1}};
    constexpr int kRows = 23;
    auto cell = [](float v) {
        char text[32];
        return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
    };
    auto filtered = [&](const std::vector<float> &x, const Filter &f) {
        std::vector<float> y(x.size());
        const int n = static_cast<int>(x.size());
        switch (f.kind) {
        case Kind::veltrane: Veltrane(x.data(), f.period, n, y.data()); break;
        case Kind::super_smoother: SuperSmoother(x.data(), f.period, n, y.data()); break;
        case Kind::high_pass: HighPass(x.data(), f.period, n, y.data()); break;
        case Kind::band_pass: BandPass(x.data(), f.period, f.period2, n, y.data()); break;
        }
        return y;
    };
    for (const auto missing : {veltrane::csv::Missing::previous, veltrane::csv::Missing::nan}) {
        // The input, and the series the filters must see.
        std::string input = "\xEF\xBB\xBF" "Note,Open,Close\r\n";
        std::vector<std::vector<float>> series(2);
        float last[2] = {0, 0};
        for (int i = 0; i < kRows; ++i) {
            const float open = 10.0f + static_cast<float>(i % 5) * 0.25f;
            const float close = 20.0f - static_cast<float>(i % 7) * 0.5f;
            const bool gap = i % 6 == 5;  // Open missing
            last[0] = gap ? (missing == veltrane::csv::Missing::nan ? std::numeric_limits<float>::quiet_NaN() : last[0]) : open;
            last[1] = close;
            series[0].push_back(last[0]);
            series[1].push_back(last[1]);
            input += (i % 4 == 2 ? "\"a\r\nb, \"\"c\"\"\"" : "n" + std::to_string(i)) + "," +
                     (gap ? "NA" : cell(open)) + "," + cell(close) + "\r\n";
            if (i % 9 == 4)
                input += "\r\n";  // a blank line: no row
        }
        std::string want = "\xEF\xBB\xBF" "Note,Open,Close";
        for (const char *column : {"Open", "Close"})
            for (const Filter &f : filters)
                want += "," + veltrane::csv::quote_field(std::string(column) + " " + f.name());
        want += "\r\n";
        std::vector<std::vector<float>> outputs;
        for (const auto &x : series)
            for (const Filter &f : filters)
                outputs.push_back(filtered(x, f));
        std::size_t row = 0;
        for (const std::string &line : split(input.substr(input.find('\n') + 1), '\n')) {
            if (line == "\r")
                continue;
            want += line.substr(0, line.size() - 1);
            if (line.back() == '\r' && line.find("\"a") == std::string::npos) {
                for (const auto &y : outputs)
                    want += "," + cell(y[row]);
                ++row;
            }
            want += line.back() == '\r' ? "\r\n" : "\n";
        }
        ASSERT_EQ(row, static_cast<std::size_t>(kRows));
        spit(path("in.csv"), input);

        for (const std::size_t block : {1, 2, 3, 4, 5, 7, 22, 23, 24, 0}) {
            SCOPED_TRACE("block of " + std::to_string(block) + " rows");
            Options o = options(path("in.csv"), filters);
            o.column.name = "Open";
            o.column.more = {"Close"};
            o.column.missing = missing;
            const int out = ::open(path("out.csv").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(out, 0);
            std::string error;
            const int status = veltrane::tool::run(o, {0, out, 2, block}, error);
            ::close(out);
            ASSERT_EQ(status, 0) << error;
            EXPECT_EQ(slurp(path("out.csv")), want);
        }
    }

    // The daily series: the same bytes in blocks of 1, 3 and 4093 rows as
    // in the tool's own (checked against the exports above).
    Options o = options(VELTRANE_DAILY_CSV, kAllFour);
    o.column.name = "Open";
    o.column.more = {"High", "Close"};
    std::string reference;
    for (const std::size_t block : {0, 1, 3, 4093}) {
        SCOPED_TRACE("block of " + std::to_string(block) + " rows");
        const int out = ::open(path("out.csv").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(out, 0);
        std::string error;
        const int status = veltrane::tool::run(o, {0, out, 2, block}, error);
        ::close(out);
        ASSERT_EQ(status, 0) << error;
        if (block == 0)
            reference = slurp(path("out.csv"));
        else
            EXPECT_TRUE(slurp(path("out.csv")) == reference);
    }
}

// A CSV of a header and records, each ended by `end`, the records in the
// order given or reversed.
std::string csv_of(const std::string &header, const std::vector<std::string> &rows,
                   const std::string &end, bool reversed)
{
    std::string s = header + end;
    for (std::size_t i = 0; i < rows.size(); ++i)
        s += rows[reversed ? rows.size() - 1 - i : i] + end;
    return s;
}

// The new cells of each row of an output whose input was `rows` (in that
// order) after `header`: the output must be the header, then each row's
// bytes followed by its new cells and `end`.  Empty if it is not.
std::vector<std::string> new_cells(const std::string &out, const std::string &header,
                                   const std::vector<std::string> &rows, const std::string &end)
{
    std::vector<std::string> cells;
    std::size_t at = out.find(end);
    if (at == std::string::npos || out.compare(0, header.size(), header) != 0)
        return {};
    at += end.size();
    for (const std::string &row : rows) {
        const std::size_t stop = out.find(end, at + row.size());
        if (out.compare(at, row.size(), row) != 0 || stop == std::string::npos)
            return {};
        cells.push_back(out.substr(at + row.size(), stop - at - row.size()));
        at = stop + end.size();
    }
    return at == out.size() ? cells : std::vector<std::string>{};
}

// --reverse on a file written newest first gives each row the bytes that
// the file written oldest first gives it, the rows in the input's order:
// for any blocks, several columns, missing values, quoting, CRLF and a
// byte-order mark.
TEST_F(Tool, ReverseGivesEachRowTheBytesOfTheReversedFile)
{
    struct Fixture {
        const char *what;
        std::string header;
        std::vector<std::string> rows;  // oldest first
        std::string end;
        veltrane::csv::Missing missing;
        std::vector<std::string> columns;
        std::vector<Filter> filters;
    };
    std::vector<std::string> daily = split(slurp(VELTRANE_DAILY_CSV), '\n');
    const std::string daily_header = daily.front();
    daily.erase(daily.begin());
    const std::vector<std::string> quoted = {
        "d1,\"a \"\"b\"\"\r\nc\",5",  "d2,,\"6\"",  "d3,\" x \",", "d4,x,7.5",
        "d5,\"\",NA",                "d6,y,-2",    "d7,\"z,\",3", "d8,w,4"};
    const Fixture fixtures[] = {
        {"the daily series, three columns", daily_header, daily, "\n", {},
         {"Open", "High", "Close"}, kAllFour},
        {"quoting, CRLF, a byte-order mark, --missing previous",
         "\xEF\xBB\xBF" "Date,\"Note, long\",Close", quoted, "\r\n",
         veltrane::csv::Missing::previous, {"Close"}, kAllFour},
        {"--missing nan", "Date,Note,Close", quoted, "\n", veltrane::csv::Missing::nan,
         {"Close"}, {{Kind::veltrane, 3, 0}, {Kind::band_pass, 4, 3}}},
    };
    for (const Fixture &f : fixtures) {
        SCOPED_TRACE(f.what);
        Options o = options(path("in.csv"), f.filters);
        o.column.name = f.columns.front();
        o.column.more.assign(f.columns.begin() + 1, f.columns.end());
        o.column.missing = f.missing;
        o.output = path("out.csv");
        spit(path("in.csv"), csv_of(f.header, f.rows, f.end, false));
        std::string error;
        ASSERT_EQ(veltrane::tool::run(o, {}, error), 0) << error;
        const std::string forward = slurp(path("out.csv"));
        const std::vector<std::string> want = new_cells(forward, f.header, f.rows, f.end);
        ASSERT_EQ(want.size(), f.rows.size());

        const std::vector<std::string> newest_first(f.rows.rbegin(), f.rows.rend());
        spit(path("in.csv"), csv_of(f.header, f.rows, f.end, true));
        o.reverse = true;
        o.column.newest_first = true;
        for (const std::size_t block : {1, 2, 3, 5, 4093, 0}) {
            SCOPED_TRACE("blocks of " + std::to_string(block) + " rows");
            ASSERT_EQ(veltrane::tool::run(o, {0, 1, 2, block}, error), 0) << error;
            const std::string out = slurp(path("out.csv"));
            EXPECT_EQ(out.substr(0, out.find(f.end)), forward.substr(0, forward.find(f.end)));
            const std::vector<std::string> got = new_cells(out, f.header, newest_first, f.end);
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(got[i], want[want.size() - 1 - i]) << "row " << i;
        }
        EXPECT_EQ(files(), (std::set<std::string>{"in.csv", "out.csv"}));
    }
}

// What --reverse refuses, writing nothing: dates that rise, a missing
// last cell that --missing previous cannot fill (the row below gives the
// value), and every error of the batch mode, at its line.
TEST_F(Tool, ReverseRefusesWhatItCannotRead)
{
    struct Case {
        std::string input;
        veltrane::csv::Missing missing;
        const char *message;
    };
    const Case cases[] = {
        {"Date,Close\n2024-01-02,1\n2024-01-03,2\n", {},
         "line 3, column 1: date \"2024-01-03\" (Date) is newer than \"2024-01-02\" on line 2: "
         "with --reverse the rows must run newest first"},
        {"Date,Close\n2024-01-03,1\n2024-01-02,2\n2024-01-04,3\n", {},
         "line 4, column 1: date \"2024-01-04\" (Date) is newer than \"2024-01-02\" on line 3: "
         "the rows are not in date order (they ran newest first up to line 3)"},
        {"Date,Close\nb,1\na,\n", veltrane::csv::Missing::previous,
         "line 3, column 2: missing value (Close) on the last row: with --reverse, --missing "
         "previous repeats the number of the row below, and there is none"},
        {"Date,Close\nb,\na,2\n", {}, "line 2, column 2: missing value (Close)"},
        {"Date,Close\nb,1\na,x\n", {}, "line 3, column 2: not a number (Close): \"x\""},
        {"Date,Close\n", {}, "no data rows"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        spit(path("in.csv"), c.input);
        spit(path("out.csv"), "old\n");
        Options o = options(path("in.csv"), {{Kind::veltrane, 10, 0}});
        o.reverse = true;
        o.column.newest_first = true;
        o.column.missing = c.missing;
        o.output = path("out.csv");
        std::string error;
        EXPECT_EQ(veltrane::tool::run(o, {}, error), 2);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(slurp(path("out.csv")), "old\n");
        EXPECT_EQ(files(), (std::set<std::string>{"in.csv", "out.csv"}));
    }
    // --missing previous fills a cell from the row below it: the row before
    // it in time.
    spit(path("in.csv"), "Date,Close\nc,\nb,\na,4\n");
    Options o = options(path("in.csv"), {{Kind::veltrane, 10, 0}});
    o.reverse = true;
    o.column.newest_first = true;
    o.column.missing = veltrane::csv::Missing::previous;
    o.output = path("out.csv");
    std::string error;
    ASSERT_EQ(veltrane::tool::run(o, {}, error), 0) << error;
    EXPECT_EQ(slurp(path("out.csv")), "Date,Close,Veltrane(10)\nc,,4\nb,,4\na,4,4\n");
}

// A bad row found late, after many blocks' worth of rows: nothing is
// written, neither to standard output nor to a FIFO, and an -o file
// stays as it was.
TEST_F(Tool, ALateBadRowWritesNothingWhateverTheBlocks)
{
    std::string good = "Date,Close\n";
    for (int i = 0; i < 1000; ++i)
        good += "d" + std::to_string(i) + "," + std::to_string(i % 13) + "\n";
    struct Case {
        std::string tail;
        std::string message;
    };
    const Case cases[] = {
        {"d,x\n", "line 1002, column 2: not a number (Close): \"x\""},
        {"d,\n", "line 1002, column 2: missing value (Close)"},
        {"d,1,2\n", "line 1002: row has 3 fields, the header has 2"},
        {"d,\"1\n", "line 1002, column 2: quoted field is never closed"},
    };
    for (const Case &c : cases) {
        for (const std::size_t block : {1, 7, 0}) {
            SCOPED_TRACE(c.message + ", blocks of " + std::to_string(block));
            spit(path("in.csv"), good + c.tail);
            Options o = options(path("in.csv"), {{Kind::veltrane, 10, 0}});
            const int out = ::open(path("stdout.csv").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(out, 0);
            std::string error;
            EXPECT_EQ(veltrane::tool::run(o, {0, out, 2, block}, error), 2);
            ::close(out);
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
            EXPECT_EQ(slurp(path("stdout.csv")), "");

            spit(path("out.csv"), "old\n");
            o.output = path("out.csv");
            EXPECT_EQ(veltrane::tool::run(o, {0, 1, 2, block}, error), 2);
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
            EXPECT_EQ(slurp(path("out.csv")), "old\n");
            EXPECT_EQ(files(), (std::set<std::string>{"in.csv", "out.csv", "stdout.csv"}));
        }
    }
}

// The batch mode's memory does not grow with the input: the peak (wait4)
// of a run over 10^4 rows and over 2·10^6 rows (two columns, two filters
// each: 32 MB of values if they were all kept) within 2 MiB.
TEST_F(Tool, MemoryDoesNotGrowWithTheInput)
{
    auto peak_kib = [&](int rows) {
        // Written a thousand rows at a time: a whole input held here would
        // count in the child's peak before its exec.
        {
            std::ofstream f(path("in.csv"), std::ios::binary);
            f << "Date,Open,Close\n";
            std::string block;
            for (int i = 0; i < rows; ++i) {
                block += "d," + std::to_string(100 + i % 37) + "." + std::to_string(i % 100) +
                         "," + std::to_string(50 + i % 23) + ".5\n";
                if (i % 1000 == 999 || i + 1 == rows) {
                    f << block;
                    block.clear();
                }
            }
        }
        Child c = start_tool({"--column", "Open,Close", "--veltrane", "20", "--bandpass", "48,10",
                              path("in.csv")});
        rusage use {};
        const int status = c.wait(&use);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_all(c.err);
        return use.ru_maxrss;
    };
    const long small = peak_kib(10000);
    const long large = peak_kib(2000000);
    EXPECT_LT(large - small, 2048) << small << " KiB, then " << large << " KiB";
}

// What the directory must hold after a run into out.csv that was stopped:
// the old file or the new one, never a part, and no temporary file, but
// for the moment between the unnamed file's link and its rename (then
// ".out.csv.XXXXXX" holds the whole output).  Without unnamed files (a
// file system without O_TMPFILE) a temporary file may be left at any time.
void expect_old_or_new(const std::string &dir, const std::set<std::string> &others,
                       const std::string &old, const std::string &whole, bool unnamed)
{
    const std::string out = slurp(dir + "/out.csv");
    EXPECT_TRUE(out == old || out == whole) << out.size() << " bytes";
    for (const auto &name : files_in(dir)) {
        if (name == "out.csv" || others.count(name))
            continue;
        EXPECT_TRUE(name.size() == 15 && name.rfind(".out.csv.", 0) == 0) << name;
        if (unnamed)
            EXPECT_TRUE(slurp(dir + "/" + name) == whole) << "a partial temporary file: " << name;
        ::unlink((dir + "/" + name).c_str());
    }
}

// SIGKILL and SIGXFSZ (a file-size limit) cannot be caught: with unnamed
// temporary files they leave nothing behind anyway.  The run is held in its
// first pass (SIGKILL) by an input left open, or stopped by the limit as
// it writes the output (SIGXFSZ); with SIGXFSZ ignored the write fails
// with EFBIG and the tool reports it.
TEST_F(Tool, KillsThatCannotBeCaughtLeaveNoTemporaryFile)
{
    std::signal(SIGPIPE, SIG_IGN);
    const bool unnamed = unnamed_files();
    if (!unnamed)
        std::cerr << "no O_TMPFILE here: a temporary file may be left\n";
    spit(path("out.csv"), "old\n");
    ASSERT_EQ(::chmod(path("out.csv").c_str(), 0640), 0);
    {
        Child c = start_tool({"--veltrane", "20", "-o", path("out.csv"), "-"});
        ASSERT_GT(c.pid, 0);
        ASSERT_TRUE(write_all(c.in, "Close\n1\n2\n"));
        ASSERT_TRUE(wait_for_output(c.pid)) << "the temporary file was never made";
        const std::set<std::string> before = files();
        ASSERT_EQ(::kill(c.pid, SIGKILL), 0);
        const int status = c.wait();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        if (unnamed) {
            EXPECT_EQ(before, std::set<std::string>{"out.csv"});
            EXPECT_EQ(files(), std::set<std::string>{"out.csv"});
        }
        EXPECT_EQ(slurp(path("out.csv")), "old\n");
    }
    std::string input = "Close\n";
    for (int i = 0; i < 20000; ++i)
        input += std::to_string(i % 97) + ".25\n";  // 200 kB out: over the limit
    spit(path("in.csv"), input);
    for (const bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "SIGXFSZ ignored" : "SIGXFSZ");
        Child c = start_tool({"--veltrane", "20", "-o", path("out.csv"), path("in.csv")},
                             {"TMPDIR=/nonexistent"}, 0, [ignored] {
                                 const rlimit limit{64 << 10, 64 << 10}, no_core{0, 0};
                                 ::setrlimit(RLIMIT_FSIZE, &limit);
                                 ::setrlimit(RLIMIT_CORE, &no_core);
                                 std::signal(SIGXFSZ, ignored ? SIG_IGN : SIG_DFL);
                             });
        ASSERT_GT(c.pid, 0);
        const int status = c.wait();
        const std::string err = read_all(c.err);
        if (ignored) {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 2);
            EXPECT_EQ(err, "veltrane: " + path("out.csv") + ": cannot write: File too large\n");
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << status << " " << err;
            EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
        }
        EXPECT_EQ(slurp(path("out.csv")), "old\n");
        if (unnamed)
            EXPECT_EQ(files(), (std::set<std::string>{"in.csv", "out.csv"}));
        struct stat st {};
        ASSERT_EQ(::stat(path("out.csv").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
}

// SIGKILL at moments spread over a whole run and beyond (first pass,
// second pass, the sync, the rename): the target is the old file or the
// whole new one, with its mode, and no temporary file is left.
TEST_F(Tool, KilledAnywhereTheTargetIsOldOrNew)
{
    const bool unnamed = unnamed_files();
    std::string input = "Date,Close\n";
    for (int i = 0; i < 60000; ++i)
        input += "d" + std::to_string(i) + "," + std::to_string(100 + i % 89) + ".5\n";
    spit(path("in.csv"), input);
    const std::vector<std::string> args = {"--veltrane", "20", "--bandpass", "48,10",
                                           "-o", path("out.csv"), path("in.csv")};
    // The whole output, and how long a run takes here.
    const auto t0 = std::chrono::steady_clock::now();
    {
        Child c = start_tool(args);
        ASSERT_GT(c.pid, 0);
        const int status = c.wait();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_all(c.err);
    }
    const auto run = std::chrono::steady_clock::now() - t0;
    const std::string whole = slurp(path("out.csv"));
    ASSERT_GT(whole.size(), input.size());
    constexpr int kKills = 16;
    for (int k = 0; k < kKills; ++k) {
        SCOPED_TRACE(k);
        spit(path("out.csv"), "old\n");
        ASSERT_EQ(::chmod(path("out.csv").c_str(), 0640), 0);
        Child c = start_tool(args);
        ASSERT_GT(c.pid, 0);
        std::this_thread::sleep_for(run * k / (kKills - 4));  // the last ones after the end
        ::kill(c.pid, SIGKILL);
        c.wait();
        expect_old_or_new(dir_, {"in.csv"}, "old\n", whole, unnamed);
        struct stat st {};
        ASSERT_EQ(::stat(path("out.csv").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
}

// A directory the user may not write: the target cannot be replaced
// there, and the run fails before reading anything, the file as it was
// (checked as a user other than root, whom permissions do not stop).
TEST_F(Tool, RefusesADirectoryTheUserMayNotWrite)
{
    ASSERT_EQ(::mkdir(path("ro").c_str(), 0755), 0);
    spit(path("ro/out.csv"), "old\n");
    ASSERT_EQ(::chmod(path("ro/out.csv").c_str(), 0666), 0);
    spit(path("in.csv"), "Close\n1\n2\n3\n");
    ASSERT_EQ(::chmod(path("ro").c_str(), 0555), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    std::string error;
    const int status = as_other_user(
        [&](std::string &e) {
            Options o = options(path("in.csv"), {{Kind::veltrane, 10, 0}});
            o.output = path("ro/out.csv");
            return veltrane::tool::run(o, {}, e);
        },
        error);
    ::chmod(path("ro").c_str(), 0755);
    if (status == 100)
        GTEST_SKIP() << "root could not become nobody here: the refusal is not checked";
    EXPECT_EQ(status, 2);
    EXPECT_NE(error.find("out.csv: cannot create a temporary file in " + path("ro") +
                         ": Permission denied"),
              std::string::npos)
        << error;
    EXPECT_EQ(slurp(path("ro/out.csv")), "old\n");
    EXPECT_EQ(files_in(path("ro")), std::set<std::string>{"out.csv"});
}

#ifdef VELTRANE_WRAPPED_CALLS
// The new file is synced before the rename (the target still old), the
// directory after it (the target new); a failed sync of the file leaves
// the target as it was, one of the directory is reported with the new
// file in place, and a directory that cannot be synced (EINVAL) is not an
// error.
TEST_F(Tool, SyncsTheFileThenTheDirectory)
{
    struct Case {
        std::size_t fail_call;
        int fail_errno;
        int status;
        const char *message;
        const std::string *after;
    };
    const std::string old = "old\n";
    const Case cases[] = {
        {SIZE_MAX, 0, 0, "", &kOutput},
        {0, EIO, 2, "out.csv: cannot write: Input/output error", &old},
        {0, ENOSPC, 2, "out.csv: cannot write: No space left on device", &old},
        {1, EIO, 2, "out.csv: cannot sync its directory ", &kOutput},
        {1, EINVAL, 0, "", &kOutput},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        spit(path("out.csv"), old);
        g_fsync = FsyncSpy{true, path("out.csv"), {}, c.fail_call, c.fail_errno};
        std::string error;
        const int status = run_to(path("out.csv"), error);
        g_fsync.on = false;
        EXPECT_EQ(status, c.status) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(slurp(path("out.csv")), *c.after);
        EXPECT_EQ(files(), (std::set<std::string>{"in.csv", "out.csv"}));
        const std::size_t calls = c.fail_call == 0 ? 1 : 2;
        ASSERT_EQ(g_fsync.calls.size(), calls);
        EXPECT_FALSE(g_fsync.calls[0].directory);
        EXPECT_EQ(g_fsync.calls[0].size, static_cast<off_t>(kOutput.size()));
        EXPECT_EQ(g_fsync.calls[0].target, old);
        EXPECT_EQ(g_fsync.calls[0].listing, (std::set<std::string>{"in.csv", "out.csv"}))
            << "the temporary file has a name before the rename";
        if (calls == 2) {
            EXPECT_TRUE(g_fsync.calls[1].directory);
            EXPECT_EQ(g_fsync.calls[1].target, kOutput);
        }
    }
}
// Where the file system refuses unnamed files (EOPNOTSUPP, here made so),
// the temporary file is a named one, ".out.csv.XXXXXX", as before: made,
// synced, renamed, and removed on a failure.
TEST_F(Tool, FallsBackToANamedTemporaryFile)
{
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "a failed sync" : "a run");
        spit(path("out.csv"), "old\n");
        g_open = OpenSpy{true, 0};
        g_fsync = FsyncSpy{true, path("out.csv"), {}, fail ? 0 : SIZE_MAX, EIO};
        std::string error;
        const int status = run_to(path("out.csv"), error);
        g_open.refuse_unnamed = false;
        g_fsync.on = false;
        if (g_open.refused == 0)
            GTEST_SKIP() << "the tool's open() is not the wrapped one here";
        EXPECT_EQ(status, fail ? 2 : 0) << error;
        EXPECT_EQ(slurp(path("out.csv")), fail ? "old\n" : kOutput);
        EXPECT_EQ(files(), (std::set<std::string>{"in.csv", "out.csv"}));
        ASSERT_GE(g_fsync.calls.size(), 1u);
        const std::set<std::string> &at_sync = g_fsync.calls[0].listing;
        ASSERT_EQ(at_sync.size(), 3u);
        for (const std::string &name : at_sync)
            EXPECT_TRUE(name == "in.csv" || name == "out.csv" ||
                        (name.size() == 15 && name.rfind(".out.csv.", 0) == 0))
                << name;
    }
}
#endif

}  // namespace
