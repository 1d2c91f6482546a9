#include "tool.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "follow.h"
#include "output_file.h"
#include "text.h"
#include "veltrane.h"

namespace veltrane::tool {

std::string describe(const std::string &name, const csv::Error &e)
{
    std::string s = name;
    if (e.line > 0)
        s += ": line " + std::to_string(e.line);
    if (e.column > 0)
        s += ", column " + std::to_string(e.column);
    return s + ": " + e.message;
}

std::string system_error(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

namespace {

// A descriptor closed when it goes out of scope (unless it is one of the
// caller's, which are borrowed).
class Descriptor {
public:
    Descriptor() = default;
    Descriptor(int fd, bool owned) : fd_(fd), owned_(owned) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        std::swap(fd_, other.fd_);
        std::swap(owned_, other.owned_);
        return *this;
    }
    ~Descriptor()
    {
        if (owned_ && fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now, reporting the error a delayed write may surface here.
    bool close()
    {
        const int fd = std::exchange(fd_, -1);
        return !owned_ || fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_ = -1;
    bool owned_ = false;
};

bool write_all(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Buffered output to a descriptor; the first failure sticks (errno kept).
class Output {
public:
    explicit Output(int fd) : fd_(fd), buf_(kSize) {}

    void put(std::string_view s)
    {
        if (s.size() > kSize - used_) {
            flush();
            if (s.size() > kSize) {
                ok_ = ok_ && write_all(fd_, s.data(), s.size());
                return;
            }
        }
        std::memcpy(buf_.data() + used_, s.data(), s.size());
        used_ += s.size();
    }

    // ',' and the shortest text that reads back as the same float.
    void put_value(float v)
    {
        constexpr std::size_t kLongest = 1 + 16;  // ',' and "-1.17549435e-38"
        if (kSize - used_ < kLongest)
            flush();
        char *p = buf_.data() + used_;
        *p++ = ',';
        p = std::to_chars(p, buf_.data() + kSize, v).ptr;
        used_ = static_cast<std::size_t>(p - buf_.data());
    }

    bool flush()
    {
        ok_ = ok_ && write_all(fd_, buf_.data(), used_);
        used_ = 0;
        return ok_;
    }

private:
    static constexpr std::size_t kSize = std::size_t{1} << 20;
    int fd_;
    std::vector<char> buf_;
    std::size_t used_ = 0;
    bool ok_ = true;
};

// The copy of an input that cannot be read twice (a pipe, a terminal): an
// unlinked temporary file in $TMPDIR (or /tmp), which goes away with its
// descriptor.  A failed write to it is remembered, to be reported as such
// rather than as a read error.
struct Spool {
    Descriptor fd;
    int write_errno = 0;

    static std::string directory()
    {
        const char *dir = std::getenv("TMPDIR");
        return dir && *dir ? dir : "/tmp";
    }
    // "in DIR ($TMPDIR)", or how to choose another directory.
    static std::string where()
    {
        const char *dir = std::getenv("TMPDIR");
        return dir && *dir ? "in " + directory() + " ($TMPDIR)"
                           : "in /tmp (set $TMPDIR to use another directory)";
    }
    bool create()
    {
        std::string path = directory() + "/veltrane-spool.XXXXXX";
        const int f = ::mkostemp(path.data(), O_CLOEXEC);
        if (f >= 0)
            ::unlink(path.c_str());
        fd = Descriptor(f, true);
        return f >= 0;
    }
};

csv::ReadFn reading(int fd, Spool *spool)
{
    return [fd, spool](char *buffer, std::size_t size) -> std::ptrdiff_t {
        ssize_t n;
        do {
            n = ::read(fd, buffer, size);
        } while (n < 0 && errno == EINTR);
        if (n > 0 && spool && !write_all(spool->fd.get(), buffer, static_cast<std::size_t>(n))) {
            spool->write_errno = errno;
            return -1;
        }
        return n;
    };
}

// y = filter(x); y may be x itself.
void apply(const Filter &f, const std::vector<float> &x, std::vector<float> &y)
{
    const int n = static_cast<int>(x.size());  // read_column keeps it <= INT32_MAX
    y.resize(x.size());
    switch (f.kind) {
    case Kind::veltrane:
        Veltrane(x.data(), f.period, n, y.data());
        break;
    case Kind::super_smoother:
        SuperSmoother(x.data(), f.period, n, y.data());
        break;
    case Kind::high_pass:
        HighPass(x.data(), f.period, n, y.data());
        break;
    case Kind::band_pass:
        BandPass(x.data(), f.period, f.period2, n, y.data());
        break;
    }
}

int run_checked(const Options &options, const Io &io, std::string &error)
{
    constexpr int kFailure = 2;
    const bool from_stdin = options.input == "-";
    const std::string name = from_stdin ? "standard input" : options.input;
    if (options.filters.empty()) {
        error = "no filter given";
        return kFailure;
    }

    Descriptor in;
    if (from_stdin) {
        in = Descriptor(io.in, false);
    } else {
        const int fd = ::open(options.input.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = system_error(name + ": cannot open");
            return kFailure;
        }
        in = Descriptor(fd, true);
    }

    // The rows are copied on a second pass over the input.  A regular file
    // is read again from where it started; anything else (a pipe, a
    // terminal) is spooled to an unlinked temporary file on the first pass.
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) {
        error = system_error(name + ": cannot read");
        return kFailure;
    }
    Spool spool;
    const bool spooled = !S_ISREG(st.st_mode);
    off_t start = 0;
    if (!spooled) {
        start = ::lseek(in.get(), 0, SEEK_CUR);
    } else if (!spool.create()) {
        error = system_error(name + ": cannot create the spool file that holds a copy of it " +
                             Spool::where());
        return kFailure;
    }

    // The target is settled before the input is read, so that a target
    // that cannot be written fails at once, and the temporary file exists
    // (for a signal to remove) during the whole run.  A target written
    // directly (a device, a FIFO) is opened only after the input is checked.
    OutputPlan plan;
    OutputFile target;
    if (options.output) {
        if (auto e = plan_output(*options.output, plan)) {
            error = *e;
            return kFailure;
        }
        if (auto e = target.prepare(*options.output, plan)) {
            error = *e;
            return kFailure;
        }
    }

    // First pass: the kept columns, every row checked.
    csv::Columns columns;
    {
        csv::RecordReader reader(reading(in.get(), spooled ? &spool : nullptr));
        if (const auto e = csv::read_columns(reader, options.column, columns)) {
            if (spool.write_errno != 0) {
                errno = spool.write_errno;
                error = system_error(name + ": cannot write the spool file that holds a copy of it " +
                                     Spool::where());
            } else {
                error = describe(name, *e);
            }
            return kFailure;
        }
    }

    // Each column's filters, the columns in the order given.  The filters
    // work exactly in place, so the last one of a column overwrites the
    // column itself: memory is one float per row, filter and column.
    const std::size_t per_column = options.filters.size();
    std::vector<std::vector<float>> outputs(per_column * columns.values.size());
    for (std::size_t c = 0; c < columns.values.size(); ++c) {
        std::vector<float> *y = &outputs[c * per_column];
        for (std::size_t k = 0; k + 1 < per_column; ++k)
            apply(options.filters[k], columns.values[c], y[k]);
        y[per_column - 1] = std::move(columns.values[c]);
        apply(options.filters.back(), y[per_column - 1], y[per_column - 1]);
    }

    const int source = spooled ? spool.fd.get() : in.get();
    if (::lseek(source, spooled ? 0 : start, SEEK_SET) < 0) {
        error = system_error(name + ": cannot read it a second time");
        return kFailure;
    }

    if (auto e = target.open()) {
        error = *e;
        return kFailure;
    }
    const bool to_stdout = plan.way == OutputPlan::Way::standard_output;
    const int out_fd = to_stdout ? io.out : target.fd();

    // Second pass: each record as it was, then the new cells.
    const std::string_view line_end = columns.header_end == csv::LineEnd::crlf ? "\r\n" : "\n";
    const std::string header_cells = new_header_cells(options);
    Output out(out_fd);
    csv::RecordReader reader(reading(source, nullptr));
    csv::Record record;
    std::size_t row = 0;  // 0 is the header
    const std::size_t rows = outputs.empty() ? 0 : outputs[0].size();
    for (;;) {
        const auto s = reader.next(record);
        if (s == csv::RecordReader::Status::error) {
            error = describe(name, reader.error());
            return kFailure;
        }
        if (s == csv::RecordReader::Status::end)
            break;
        if (row > rows) {
            error = name + ": the input changed while it was being read";
            return kFailure;
        }
        if (row == 0 && reader.bom())
            out.put("\xEF\xBB\xBF");
        out.put(record.raw);
        if (row == 0) {
            out.put(header_cells);
        } else {
            for (const auto &y : outputs)
                out.put_value(y[row - 1]);
        }
        out.put(line_end);
        ++row;
    }
    if (row != rows + 1) {
        error = name + ": the input changed while it was being read";
        return kFailure;
    }
    if (!out.flush()) {
        error = system_error(to_stdout ? std::string("standard output: cannot write")
                                       : *options.output + ": cannot write");
        return kFailure;
    }
    if (auto e = target.commit()) {
        error = *e;
        return kFailure;
    }
    return 0;
}

}  // namespace

std::string new_header_cells(const Options &options)
{
    std::string cells;
    const bool several = !options.column.more.empty();
    for (std::size_t c = 0; c <= options.column.more.size(); ++c) {
        const std::string &column = c == 0 ? options.column.name : options.column.more[c - 1];
        for (const Filter &f : options.filters)
            cells += "," + csv::quote_field(several ? column + " " + f.name() : f.name());
    }
    return cells;
}

int run(const Options &options, const Io &io, std::string &error)
{
    const int status =
        options.follow ? follow(options, io, error) : run_checked(options, io, error);
    if (status != 0)
        error = text::message(error);
    return status;
}

}  // namespace veltrane::tool
