#include "output_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace veltrane::tool {

namespace {

// The temporary file a signal handler removes: the path is stored first,
// then the flag set; both only while the signals below are blocked, so a
// handler sees either no file or a whole path.
char g_temp_path[PATH_MAX + 1];
volatile std::sig_atomic_t g_temp_set = 0;

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Blocks the cleanup signals for its lifetime: the creation of the
// temporary file and its registration, or its rename and deregistration,
// happen as one step as far as a handler can see.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        for (const int s : kCleanupSignals)
            sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t old_;
};

// Async-signal-safe: unlink, sigaction, sigprocmask, raise, _exit.
void remove_and_die(int sig)
{
    if (g_temp_set)
        ::unlink(g_temp_path);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);    // the default action: the tool ends, killed by sig
    ::_exit(128 + sig);  // not reached
}

std::string failure(const std::string &what) { return what + ": " + std::strerror(errno); }

// "dir/" for "dir/file", "" for "file".
std::string directory_of(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows symbolic links at the end of `path` as open() would: the path of
// the file reached, which may not exist (a dangling link).  Links in the
// directories on the way are left to the kernel.  Relative link contents
// are taken from the directory of the link.
std::optional<std::string> follow_links(const std::string &name, std::string &path)
{
    constexpr int kMaxLinks = 40;  // the kernel's own limit (ELOOP)
    path = name;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return errno == ENOENT ? std::nullopt
                                   : std::optional(failure(name + ": cannot open it"));
        if (!S_ISLNK(st.st_mode))
            return std::nullopt;
        if (hops == kMaxLinks) {
            errno = ELOOP;
            return failure(name + ": cannot open it");
        }
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0)
            return failure(name + ": cannot read the link " + path);
        const std::string to(target.data(), static_cast<std::size_t>(n));
        path = !to.empty() && to[0] == '/' ? to : directory_of(path) + to;
    }
}

}  // namespace

std::optional<std::string> plan_output(const std::string &name, OutputPlan &plan)
{
    plan = OutputPlan{};
    if (name == "-")
        return std::nullopt;
    if (name.empty())
        return std::string("-o: the file name is empty");
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return failure(name + ": cannot open it");
        plan.way = OutputPlan::Way::create;
        return follow_links(name, plan.path);
    }
    plan.old = st;
    if (S_ISDIR(st.st_mode))
        return name + ": is a directory";
    if (!S_ISREG(st.st_mode)) {
        plan.way = OutputPlan::Way::direct;
        plan.path = name;
        return std::nullopt;
    }
    if (auto e = follow_links(name, plan.path))
        return e;
    struct stat reached {};
    if (::lstat(plan.path.c_str(), &reached) != 0 || reached.st_dev != st.st_dev ||
        reached.st_ino != st.st_ino) {
        // The links lead to a path that is not the file itself: a link to
        // an open descriptor (/dev/stdout, /proc/self/fd/N) whose file was
        // deleted or lies elsewhere.  Only writing through it reaches it.
        plan.way = OutputPlan::Way::direct;
        plan.path = name;
        return std::nullopt;
    }
    // What open() for writing would decide, root included (who may write
    // any file on a writable file system).
    if (::faccessat(AT_FDCWD, plan.path.c_str(), W_OK, AT_EACCESS) != 0)
        return failure(name + ": cannot write it");
    plan.way = OutputPlan::Way::replace;
    return std::nullopt;
}

std::string OutputFile::error(const std::string &what) const { return failure(name_ + ": " + what); }

std::optional<std::string> OutputFile::prepare(const std::string &name, const OutputPlan &plan)
{
    name_ = name;
    plan_ = plan;
    if (plan.way != OutputPlan::Way::replace && plan.way != OutputPlan::Way::create)
        return std::nullopt;
    // ".NAME.XXXXXX" beside the file, with NAME cut so that the whole stays
    // within the 255 bytes a file name may have: the temporary file's name
    // (or, for an unnamed one, the name it is linked to before the rename).
    dir_ = directory_of(plan.path);
    const std::string base = plan.path.substr(dir_.size(), 240);
    temp_ = dir_ + "." + base + ".XXXXXX";
    const std::string shown_dir = shown_directory();
    if (temp_.size() >= sizeof g_temp_path) {
        errno = ENAMETOOLONG;
        return error("cannot create a temporary file in " + shown_dir);
    }
#ifdef O_TMPFILE
    // An unnamed file in the target's directory: until commit() links it,
    // it has no name, so however the tool ends (SIGKILL, SIGXFSZ, a power
    // loss) the kernel frees it and nothing is left behind.  A file system
    // (or kernel) without O_TMPFILE says EOPNOTSUPP, EISDIR or EINVAL: then
    // a named temporary file, as below.  Without O_EXCL, so that it can be
    // linked; and only where it can be linked (link_unnamed): through
    // /proc, or as root.
    if (::access("/proc/self/fd", X_OK) == 0 || ::geteuid() == 0) {
        do {
            fd_ = ::open(dir_.empty() ? "." : dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
                         0600);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ >= 0) {
            unnamed_ = true;
            return std::nullopt;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return error("cannot create a temporary file in " + shown_dir);
    }
#endif
    SignalsHeld held;
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);  // O_EXCL, mode 0600
    if (fd_ < 0)
        return error("cannot create a temporary file in " + shown_dir);
    std::memcpy(g_temp_path, temp_.c_str(), temp_.size() + 1);
    g_temp_set = 1;
    pending_ = true;
    return std::nullopt;
}

std::optional<std::string> OutputFile::open()
{
    if (plan_.way != OutputPlan::Way::direct)
        return std::nullopt;
    // A regular file reached through a descriptor link is truncated, as by
    // any program that opens it for writing; devices and FIFOs ignore it.
    const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | (S_ISREG(plan_.old.st_mode) ? O_TRUNC : 0);
    do {
        fd_ = ::open(plan_.path.c_str(), flags);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0)
        return error("cannot open it for writing");
    return std::nullopt;
}

std::optional<std::string> OutputFile::commit()
{
    if (plan_.way == OutputPlan::Way::standard_output)
        return std::nullopt;
    if (plan_.way == OutputPlan::Way::replace) {
        // The owner first: a change of owner clears the set-user-ID and
        // set-group-ID bits that fchmod then restores.
        if (::geteuid() == 0) {
            if (::fchown(fd_, plan_.old.st_uid, plan_.old.st_gid) != 0)
                return error("cannot give the new file the owner of the old one");
        } else if (plan_.old.st_gid != ::getegid()) {
            (void)!::fchown(fd_, static_cast<uid_t>(-1), plan_.old.st_gid);  // when allowed
        }
        if (::fchmod(fd_, plan_.old.st_mode & 07777) != 0)
            return error("cannot give the new file the mode of the old one");
    } else if (plan_.way == OutputPlan::Way::create) {
        // The mode a plain create would give, instead of mkstemp's 0600.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd_, 0666 & ~mask) != 0)
            return error("cannot set the mode of the new file");
    }
    if (plan_.way == OutputPlan::Way::direct) {
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0)  // reports what a delayed write may surface here
            return error("cannot write");
        return std::nullopt;
    }
    // The data on the disk before the name points at it: a power loss
    // after the rename finds the new file whole, not empty.  A failure
    // here (a delayed write error, EIO, ENOSPC) leaves the target as it was.
    if (sync_file(fd_) != 0)
        return error("cannot write");
    SignalsHeld held;
    if (unnamed_) {
        // A name for the unnamed file, then the rename over the target
        // (linkat cannot replace a file).  Between the two the file has
        // that name: a SIGKILL there (a few system calls long) leaves it,
        // the one moment a temporary file can be left behind.
        if (auto e = link_unnamed())
            return e;
    }
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0)
        return error("cannot write");
    if (::rename(temp_.c_str(), plan_.path.c_str()) != 0)
        return error("cannot rename the temporary file " + temp_ + " over it");
    g_temp_set = 0;
    pending_ = false;
    // The rename itself on the disk.  When this fails the new file is in
    // place (a rename cannot be undone) but may not survive a power loss:
    // an error all the same.
    if (auto e = sync_directory())
        return e;
    return std::nullopt;
}

int OutputFile::sync_file(int fd)
{
    int r;
    do {
        r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    return r;
}

std::string OutputFile::shown_directory() const
{
    return dir_.empty() ? "." : dir_.size() == 1 ? dir_ : dir_.substr(0, dir_.size() - 1);
}

std::optional<std::string> OutputFile::sync_directory()
{
    int dir;
    do {
        dir = ::open(dir_.empty() ? "." : dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (dir < 0 && errno == EINTR);
    if (dir < 0)
        return error("cannot sync its directory " + shown_directory());
    // EINVAL: a file system that has nothing to sync for a directory.
    const int r = sync_file(dir);
    const int e = errno;
    ::close(dir);
    if (r != 0 && e != EINVAL) {
        errno = e;
        return error("cannot sync its directory " + shown_directory());
    }
    return std::nullopt;
}

// Links the unnamed file to a fresh ".NAME.XXXXXX" beside the target:
// through its /proc/self/fd link (what any user may do with a file opened
// for writing), or, without /proc, by AT_EMPTY_PATH (which needs
// CAP_DAC_READ_SEARCH).  The cleanup signals are held by the caller; the
// name is registered for them before it exists.
std::optional<std::string> OutputFile::link_unnamed()
{
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    // Names that differ between processes (the pid, spread over 64 bits by
    // 0x9E3779B97F4A7C15, 2^64 divided by the golden ratio) and between
    // runs of one process (the address of this object, and the time); a
    // name taken (EEXIST) is drawn again.
    std::uint64_t seed = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15u ^
                         reinterpret_cast<std::uintptr_t>(this) ^
                         static_cast<std::uint64_t>(::time(nullptr));
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (std::size_t i = temp_.size() - 6; i < temp_.size(); ++i) {
            // A step of the 64-bit linear congruential generator with
            // Knuth's MMIX multiplier 6364136223846793005 and increment
            // 1442695040888963407; its high bits pick a letter.
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            temp_[i] = kLetters[(seed >> 33) % 62];
        }
        std::memcpy(g_temp_path, temp_.c_str(), temp_.size() + 1);
        g_temp_set = 1;
        int r = ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW);
#ifdef AT_EMPTY_PATH
        if (r != 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
            r = ::linkat(fd_, "", AT_FDCWD, temp_.c_str(), AT_EMPTY_PATH);
#endif
        if (r == 0) {
            pending_ = true;
            return std::nullopt;
        }
        g_temp_set = 0;
        if (errno != EEXIST)
            break;
    }
    return error("cannot give the temporary file a name in " + shown_directory());
}

OutputFile::~OutputFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (pending_) {
        SignalsHeld held;
        ::unlink(temp_.c_str());
        g_temp_set = 0;
    }
}

void remove_temporary_file_on_signals()
{
    for (const int s : kCleanupSignals) {
        struct sigaction old {};
        if (::sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        struct sigaction act {};
        act.sa_handler = remove_and_die;
        sigemptyset(&act.sa_mask);
        for (const int t : kCleanupSignals)
            sigaddset(&act.sa_mask, t);  // one handler at a time
        ::sigaction(s, &act, nullptr);
    }
}

}  // namespace veltrane::tool
