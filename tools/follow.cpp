#include "follow.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "csv_reader.h"
#include "output_file.h"
#include "veltrane_engine.h"

namespace veltrane::tool {

namespace {

constexpr int kFailure = 2;

// The rows written so far, held until the input would make the tool wait:
// flush() runs before every read of the input, so each row is out before
// the next one is waited for, and a burst of rows costs one write, not one
// a row.  The first write failure sticks, with its errno.
class Output {
public:
    Output() { buf_.reserve(kSize); }
    void attach(int fd) { fd_ = fd; }

    void put(std::string_view s)
    {
        if (s.size() > kSize - buf_.size())
            flush();
        buf_.insert(buf_.end(), s.begin(), s.end());
    }

    // ',' and the shortest text that reads back as the same float.
    void put_value(float v)
    {
        char cell[1 + 16];  // ',' and the longest, "-1.17549435e-38"
        cell[0] = ',';
        const char *end = std::to_chars(cell + 1, cell + sizeof cell, v).ptr;
        put(std::string_view(cell, static_cast<std::size_t>(end - cell)));
    }

    bool flush()
    {
        const char *p = buf_.data();
        std::size_t left = buf_.size();
        while (ok_ && left > 0 && fd_ >= 0) {
            const ssize_t n = ::write(fd_, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ok_ = false;
                errno_ = errno;
                break;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        buf_.clear();
        return ok_;
    }

    bool ok() const { return ok_; }
    int error_number() const { return errno_; }

private:
    static constexpr std::size_t kSize = std::size_t{1} << 16;
    int fd_ = -1;
    std::vector<char> buf_;
    bool ok_ = true;
    int errno_ = 0;
};

// The kernel reads of the input; each one first writes out what is held.
csv::ReadFn reading(int fd, Output &out)
{
    return [fd, &out](char *buffer, std::size_t size) -> std::ptrdiff_t {
        out.flush();
        ssize_t n;
        do {
            n = ::read(fd, buffer, size);
        } while (n < 0 && errno == EINTR);
        return n;
    };
}

int engine_filter(Kind kind)
{
    switch (kind) {
    case Kind::veltrane:
        return VELTRANE_FILTER_VELTRANE;
    case Kind::super_smoother:
        return VELTRANE_FILTER_SUPER_SMOOTHER;
    case Kind::high_pass:
        return VELTRANE_FILTER_HIGH_PASS;
    case Kind::band_pass:
        return VELTRANE_FILTER_BAND_PASS;
    }
    return 0;
}

// A descriptor of ours, closed when it goes out of scope.
struct Owned {
    int fd = -1;
    ~Owned()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

int follow(const Options &options, const Io &io, std::string &error)
{
    const bool from_stdin = options.input == "-";
    const std::string name = from_stdin ? "standard input" : options.input;
    if (options.filters.empty()) {
        error = "no filter given";
        return kFailure;
    }

    // A state per column and filter, in the order of the new columns: each
    // column's filters, the columns in the order given.
    const std::size_t per_column = options.filters.size();
    const std::size_t kept = 1 + options.column.more.size();
    std::vector<veltrane_state> states(per_column * kept);
    for (std::size_t k = 0; k < states.size(); ++k) {
        const Filter &f = options.filters[k % per_column];
        if (veltrane_state_init(&states[k], engine_filter(f.kind), f.period,
                                f.kind == Kind::band_pass ? f.period2 : 0) != VELTRANE_OK) {
            error = "the engine refused the filter " + f.name();
            return kFailure;
        }
    }

    Owned input;
    if (!from_stdin) {
        do {
            input.fd = ::open(options.input.c_str(), O_RDONLY | O_CLOEXEC);
        } while (input.fd < 0 && errno == EINTR);
        if (input.fd < 0) {
            error = system_error(name + ": cannot open");
            return kFailure;
        }
    }
    const int in = from_stdin ? io.in : input.fd;

    // The target is judged before anything is read (a directory or a file
    // the user may not write fails at once) and opened once the header has
    // been checked.  Written while the input is read, it cannot be the
    // input itself.
    OutputPlan plan;
    if (options.output) {
        if (auto e = plan_output(*options.output, plan)) {
            error = *e;
            return kFailure;
        }
        struct stat from {}, to {};
        if (plan.way != OutputPlan::Way::standard_output && ::fstat(in, &from) == 0 &&
            ::stat(options.output->c_str(), &to) == 0 && S_ISREG(to.st_mode) &&
            from.st_dev == to.st_dev && from.st_ino == to.st_ino) {
            error = *options.output +
                    ": is the input; with --follow the output is written while the input "
                    "is read, so it must go elsewhere";
            return kFailure;
        }
    }
    const bool to_stdout = plan.way == OutputPlan::Way::standard_output;
    const std::string target = to_stdout ? std::string("standard output") : *options.output;

    Output out;
    csv::RecordReader reader(reading(in, out));
    csv::Record record;
    auto stop = [&](const csv::Error &e) {
        error = describe(name, e);
        if (!out.flush())
            error += "; and " + target + ": cannot write: " + std::strerror(out.error_number());
        return kFailure;
    };

    csv::Header header;
    if (auto e = csv::read_header(reader, options.column, record, header))
        return stop(*e);

    Owned output;
    if (!to_stdout) {
        const bool truncate = plan.way != OutputPlan::Way::direct || S_ISREG(plan.old.st_mode);
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (truncate ? O_TRUNC : 0);
        do {
            output.fd = ::open(options.output->c_str(), flags, 0666);
        } while (output.fd < 0 && errno == EINTR);
        if (output.fd < 0) {
            error = system_error(target + ": cannot open it for writing");
            return kFailure;
        }
    }
    out.attach(to_stdout ? io.out : output.fd);

    const std::string_view line_end = header.end == csv::LineEnd::crlf ? "\r\n" : "\n";
    if (reader.bom())
        out.put("\xEF\xBB\xBF");
    out.put(record.raw);
    out.put(new_header_cells(options));
    out.put(line_end);

    csv::CellReader cells(options.column, header);
    std::vector<float> x(kept);
    bool rows = false;
    for (;;) {
        const csv::RecordReader::Status s = reader.next(record);
        if (s == csv::RecordReader::Status::error)
            return stop(reader.error());
        if (s == csv::RecordReader::Status::end)
            break;
        if (auto e = cells.read(record, x.data()))
            return stop(*e);
        out.put(record.raw);
        veltrane_state *state = states.data();
        for (const float sample : x) {
            for (std::size_t k = 0; k < per_column; ++k, ++state) {
                float y = 0.0f;
                veltrane_state_push(state, sample, &y);  // cannot fail on a state made by init
                out.put_value(y);
            }
        }
        out.put(line_end);
        rows = true;
        if (!out.ok())
            break;
    }
    if (!rows && out.ok())
        return stop(csv::no_data_rows(header));
    if (!out.flush()) {
        errno = out.error_number();
        error = system_error(target + ": cannot write");
        return kFailure;
    }
    if (output.fd >= 0) {
        const int fd = output.fd;
        output.fd = -1;
        if (::close(fd) != 0) {
            error = system_error(target + ": cannot write");
            return kFailure;
        }
    }
    return 0;
}

}  // namespace veltrane::tool
