// The -o target of the veltrane tool: how it is written so that it is
// never destroyed, and the removal of the temporary file when a signal
// stops the tool.
//
//   "-"                  standard output.
//   a regular file       replaced atomically: a temporary file in its
//                        directory, synced (fsync) and renamed over it
//                        once all is written, then the directory synced,
//                        with the old file's permission bits (and, for
//                        root, its owner and group).  A file the user may
//                        not write (access(W_OK)) is refused, as open()
//                        would refuse it.
//   a symbolic link      followed: the file it leads to is replaced (or
//                        created, for a dangling link) in that file's
//                        directory, and the link stays a link.
//   another existing     a device, a FIFO, a socket: opened and written
//   file                 directly, never renamed over; opened only once the
//                        whole input has been checked.
//   nothing              created, through a temporary file as above, with
//                        the mode a plain create gives (0666 less umask).
//
// The temporary file is unnamed where the system has O_TMPFILE (Linux, on
// ext4, XFS, Btrfs, tmpfs and most local file systems, with /proc mounted
// or as root, to link it at the end): nothing is left in
// the directory however the tool ends, but for the few system calls
// between its link to ".NAME.XXXXXX" and the rename.  Elsewhere (another
// system, or a file system that refuses O_TMPFILE: EOPNOTSUPP, EISDIR,
// EINVAL) it is ".NAME.XXXXXX" from the start, which the signals below
// remove but SIGKILL or SIGXFSZ leave behind.
#ifndef VELTRANE_TOOLS_OUTPUT_FILE_H
#define VELTRANE_TOOLS_OUTPUT_FILE_H

#include <optional>
#include <string>

#include <sys/stat.h>

namespace veltrane::tool {

struct OutputPlan {
    enum class Way {
        standard_output,  // "-"
        replace,          // a temporary file renamed over `path`
        create,           // a temporary file renamed to `path`, which does not exist
        direct,           // open `path` and write it
    };
    Way way = Way::standard_output;
    std::string path;      // replace, create: symbolic links followed; direct: as given
    struct stat old {};    // replace: the file replaced (its mode and owner)
};

// Decides how `name` (the argument of -o) is written: returns an error
// message (a directory, a file the user may not write, a loop of links),
// or nothing with `plan` filled.
std::optional<std::string> plan_output(const std::string &name, OutputPlan &plan);

// The output being written.  Error messages name the target as given.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile();  // removes a temporary file that was not committed

    // replace, create: makes the temporary file (and, while it exists, it
    // is what a signal removes).  direct: nothing yet.
    std::optional<std::string> prepare(const std::string &name, const OutputPlan &plan);
    // direct: opens the target for writing.  Others: nothing.
    std::optional<std::string> open();
    int fd() const { return fd_; }
    // Closes the descriptor and, through a temporary file, gives it the
    // old file's mode and owner (or a new file's mode), syncs it, renames
    // it into place and syncs the directory.  A failure before the rename
    // leaves the target as it was; a failed sync of the directory is
    // reported too, with the new file then in place.
    std::optional<std::string> commit();

private:
    std::string error(const std::string &what) const;
    std::string shown_directory() const;
    std::optional<std::string> link_unnamed();
    std::optional<std::string> sync_directory();
    static int sync_file(int fd);

    std::string name_;
    OutputPlan plan_;
    std::string dir_;       // replace, create: "dir/" of plan_.path, or ""
    std::string temp_;
    int fd_ = -1;
    bool unnamed_ = false;  // fd_ is an unnamed file (O_TMPFILE), linked by commit()
    bool pending_ = false;  // temp_ exists and is not yet renamed
};

// Installs handlers for SIGINT, SIGTERM and SIGHUP (each unless it was
// ignored when the tool started, as under nohup) that remove the temporary
// file of the OutputFile in progress, then end the tool by the same signal,
// so that its parent sees it killed by that signal (status 128 + N in a
// shell).  For the tool's main(); a library caller keeps its own handlers.
void remove_temporary_file_on_signals();

}  // namespace veltrane::tool

#endif
