// What the tool's tests that run it share: whole files in and out, and
// the built tool as a child process.
#ifndef VELTRANE_TOOLS_TESTS_CHILD_H
#define VELTRANE_TOOLS_TESTS_CHILD_H

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace veltrane::test {

inline std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void spit(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline bool write_all(int fd, const char *p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// The built tool as a child: standard input, output and error are pipes.
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;

    static Child start(const std::vector<std::string> &args)
    {
        std::vector<std::string> words{VELTRANE_TOOL};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        int in[2], out[2], err[2];
        Child c;
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
            ::pipe2(err, O_CLOEXEC) != 0)
            return c;
        c.pid = ::fork();
        if (c.pid == 0) {
            std::signal(SIGPIPE, SIG_DFL);  // as a shell starts it
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        c.in = in[1];
        c.out = out[0];
        c.err = err[0];
        return c;
    }

    // Ends its input and waits: its wait status and resource use.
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
        for (const int fd : {in, out, err})
            if (fd >= 0)
                ::close(fd);
    }
};

}  // namespace veltrane::test

#endif
