#include "follow.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "csv_reader.h"
#include "output_file.h"
#include "text.h"
#include "veltrane_engine.h"

namespace veltrane::tool {

namespace {

constexpr int kFailure = 2;

std::string describe(const std::string &name, const csv::Error &e)
{
    std::string s = name;
    if (e.line > 0)
        s += ": line " + std::to_string(e.line);
    if (e.column > 0)
        s += ", column " + std::to_string(e.column);
    return s + ": " + e.message;
}

std::string system_error(const std::string &what) { return what + ": " + std::strerror(errno); }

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

// The header's column `request.name`, with the messages read_column gives.
std::optional<csv::Error> find_column(const csv::Record &header, const std::string &name,
                                      csv::Column &column)
{
    constexpr std::size_t kListedNames = 20, kListedBytes = 400;
    std::string scratch, names;
    std::size_t listed = 0;
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < header.fields.size(); ++i) {
        const std::string_view field = header.text(i, scratch);
        if (field == name) {
            if (found)
                return csv::Error{header.line, i + 1,
                                  "column " + text::quoted(name) + " appears twice (columns " +
                                      std::to_string(*found + 1) + " and " +
                                      std::to_string(i + 1) + ")"};
            found = i;
        }
        if (listed < kListedNames && names.size() < kListedBytes) {
            names += (i ? ", " : "") + text::quoted(field);
            ++listed;
        }
    }
    if (!found) {
        if (listed < header.fields.size())
            names += ", ... and " + std::to_string(header.fields.size() - listed) + " more";
        return csv::Error{header.line, 0,
                          "no column " + text::quoted(name) + " in the header; it has " + names};
    }
    column.index = *found;
    column.fields = header.fields.size();
    column.header_end = header.end;
    return std::nullopt;
}

// The sample of one data row, with read_column's checks and messages;
// `previous` is the last sample (for --missing previous), empty before the
// first.
std::optional<csv::Error> sample_of(const csv::Record &record, const csv::Column &column,
                                    const csv::ColumnRequest &request,
                                    std::optional<float> &previous, std::string &scratch,
                                    float &v)
{
    if (record.fields.size() != column.fields)
        return csv::Error{record.line, 0,
                          "row has " + std::to_string(record.fields.size()) +
                              " fields, the header has " + std::to_string(column.fields)};
    // Built only for a message: a row that reads well allocates nothing.
    const auto where = [&request] { return " (" + request.name + ")"; };
    const std::string_view text = record.text(column.index, scratch);
    switch (csv::parse_cell(text, v)) {
    case csv::Cell::number:
        break;
    case csv::Cell::invalid:
        return csv::Error{record.line, column.index + 1,
                          "not a number" + where() + ": " + text::quoted(text)};
    case csv::Cell::out_of_range:
        return csv::Error{record.line, column.index + 1,
                          "number outside the float range" + where() + ": " + text::quoted(text)};
    case csv::Cell::missing:
        switch (request.missing) {
        case csv::Missing::error:
            return csv::Error{record.line, column.index + 1,
                              "missing value" + where() + ": " + text::quoted(text) +
                                  " (--missing previous repeats the last number, "
                                  "--missing nan passes NaN)"};
        case csv::Missing::previous:
            if (!previous)
                return csv::Error{record.line, column.index + 1,
                                  "missing value" + where() + " before the first number"};
            v = *previous;
            break;
        case csv::Missing::nan:
            v = std::numeric_limits<float>::quiet_NaN();
            break;
        }
        break;
    }
    previous = v;
    return std::nullopt;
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

    std::vector<veltrane_state> states(options.filters.size());
    for (std::size_t k = 0; k < states.size(); ++k) {
        const Filter &f = options.filters[k];
        if (veltrane_state_init(&states[k], engine_filter(f.kind), f.period,
                                f.kind == Kind::band_pass ? f.period2 : 0) != VELTRANE_STATE_OK) {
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

    switch (reader.next(record)) {
    case csv::RecordReader::Status::error:
        return stop(reader.error());
    case csv::RecordReader::Status::end:
        return stop(csv::Error{0, 0, "no header row: the input is empty"});
    case csv::RecordReader::Status::record:
        break;
    }
    csv::Column column;
    if (auto e = find_column(record, options.column.name, column))
        return stop(*e);
    const std::int64_t header_line = record.line;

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

    const std::string_view line_end = column.header_end == csv::LineEnd::crlf ? "\r\n" : "\n";
    if (reader.bom())
        out.put("\xEF\xBB\xBF");
    out.put(record.raw);
    for (const Filter &f : options.filters)
        out.put("," + csv::quote_field(f.name()));
    out.put(line_end);

    std::optional<float> previous;
    std::string scratch;
    bool rows = false;
    for (;;) {
        const csv::RecordReader::Status s = reader.next(record);
        if (s == csv::RecordReader::Status::error)
            return stop(reader.error());
        if (s == csv::RecordReader::Status::end)
            break;
        float x = 0.0f;
        if (auto e = sample_of(record, column, options.column, previous, scratch, x))
            return stop(*e);
        out.put(record.raw);
        for (veltrane_state &state : states) {
            float y = 0.0f;
            veltrane_state_push(&state, x, &y);  // cannot fail on a state made by init
            out.put_value(y);
        }
        out.put(line_end);
        rows = true;
        if (!out.ok())
            break;
    }
    if (!rows && out.ok())
        return stop(csv::Error{header_line, 0,
                               "no data rows after the header: the series is empty"});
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
