#include "tool.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "follow.h"
#include "output_file.h"
#include "text.h"
#include "veltrane_engine.h"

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

// The whole of `size` bytes at `offset`, read or written; false on a
// failure (errno set) or, for a read, an end of file before them.
bool pwrite_all(int fd, const void *data, std::size_t size, std::uint64_t offset)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool pread_all(int fd, void *data, std::size_t size, std::uint64_t offset)
{
    char *p = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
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

// The rows a block holds: `rows` when given, else as many as fit in about
// 4 MB of values, at most 65536 and at least one.
std::size_t block_capacity(const Options &options, std::size_t rows)
{
    constexpr std::size_t kValues = std::size_t{1} << 20;  // floats in a block: 4 MB
    constexpr std::size_t kMostRows = std::size_t{1} << 16;
    const std::size_t kept = 1 + options.column.more.size();
    const std::size_t per_row = options.filters.size() * kept + kept;
    return rows > 0 ? rows : std::max<std::size_t>(1, std::min(kMostRows, kValues / per_row));
}

// With --reverse, the series runs from the last row to the first.  The
// first pass writes each row's kept cells, in the input's order, to
// `values` (a float per cell); this filters them from the end, a block at
// a time through live states, and writes each row's new values (a float
// per column and filter, in the order of the new columns) to `results`,
// at the row's place, so that the last pass reads them in the input's
// order.  A missing cell under --missing previous came as NaN, and takes
// the value of the row after it (the one before it in time); the last row
// holds numbers.  Memory is a block's.  Returns false with errno set on a
// failed read or write.
bool filter_backwards(const Options &options, std::size_t rows, std::size_t block_rows,
                      int values, int results)
{
    const std::size_t per_column = options.filters.size();
    const std::size_t kept = 1 + options.column.more.size();
    const std::size_t states_count = per_column * kept;
    const bool fill = options.column.missing == csv::Missing::previous;
    const std::size_t capacity = block_capacity(options, block_rows);
    std::vector<veltrane_state> states(states_count);
    for (std::size_t k = 0; k < states_count; ++k) {
        const Filter &f = options.filters[k % per_column];
        veltrane_state_init(&states[k], engine_filter(f.kind), f.period,
                            f.kind == Kind::band_pass ? f.period2 : 0);
    }
    std::vector<float> in(capacity * kept), column(capacity), out(capacity),
        res(capacity * states_count), last(kept, 0.0f);
    for (std::size_t high = rows; high > 0;) {
        const std::size_t n = std::min(capacity, high);
        const std::size_t low = high - n;
        if (!pread_all(values, in.data(), n * kept * sizeof(float),
                       std::uint64_t{low} * kept * sizeof(float)))
            return false;
        for (std::size_t c = 0; c < kept; ++c) {
            // Row low + n - 1 - j is the j-th of this block in time.
            for (std::size_t j = 0; j < n; ++j) {
                float v = in[(n - 1 - j) * kept + c];
                if (fill) {
                    if (std::isnan(v))  // a missing cell
                        v = last[c];
                    last[c] = v;
                }
                column[j] = v;
            }
            for (std::size_t k = 0; k < per_column; ++k) {
                const std::size_t s = c * per_column + k;
                veltrane_state_run(&states[s], column.data(), n, out.data());
                for (std::size_t j = 0; j < n; ++j)
                    res[(n - 1 - j) * states_count + s] = out[j];
            }
        }
        if (!pwrite_all(results, res.data(), n * states_count * sizeof(float),
                        std::uint64_t{low} * states_count * sizeof(float)))
            return false;
        high = low;
    }
    return true;
}

// The rows of the second pass, a block at a time: each record's bytes and
// its kept cells, until the block is full; then each new column's values
// for the whole block, from a live state per column and filter (which
// gives the export's bits for any split of the series into blocks), and
// the rows written out.  Memory is the block's, whatever the length of
// the input.
class Blocks {
public:
    // `rows`: the most rows a block holds (0: as many as fit in about
    // 4 MB of values, at most 65536 and at least one).  A block also ends
    // once it holds 1 MB of the rows' bytes.
    Blocks(const Options &options, std::size_t rows)
        : per_column_(options.filters.size()),
          kept_(1 + options.column.more.size()),
          states_(per_column_ * kept_)
    {
        capacity_ = block_capacity(options, rows);
        inputs_.resize(kept_ * capacity_);
        column_.resize(capacity_);
        outputs_.resize(states_.size() * capacity_);
        ends_.reserve(capacity_);
        raw_.reserve(kRawBytes + (kRawBytes >> 2));  // room for the row that fills it
        for (std::size_t k = 0; k < states_.size(); ++k) {
            const Filter &f = options.filters[k % per_column_];
            // Cannot fail: any periods, a filter of the four.
            veltrane_state_init(&states_[k], engine_filter(f.kind), f.period,
                                f.kind == Kind::band_pass ? f.period2 : 0);
        }
    }

    // The kept cells of the next row go here, then add(record.raw).
    float *cells() { return &inputs_[kept_ * held_]; }
    // Returns true when the block is full (then write it).
    bool add(std::string_view raw)
    {
        raw_.append(raw);
        ends_.push_back(raw_.size());
        ++held_;
        return held_ == capacity_ || raw_.size() >= kRawBytes;
    }

    // The new values come from `fd` (filter_backwards' results) instead
    // of the states.
    void read_results_from(int fd)
    {
        results_fd_ = fd;
        results_.resize(states_.size() * capacity_);
    }

    // Filters the rows held and writes them, each with its line end.
    // Returns false with errno set if the results cannot be read.
    template <class Out>
    bool write(Out &out, std::string_view line_end)
    {
        const std::size_t n = held_;
        std::vector<float> &column = column_;
        if (results_fd_ >= 0) {
            const std::size_t per_row = states_.size();
            if (!pread_all(results_fd_, results_.data(), n * per_row * sizeof(float),
                           done_ * per_row * sizeof(float)))
                return false;
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t s = 0; s < per_row; ++s)
                    outputs_[s * capacity_ + i] = results_[i * per_row + s];
        }
        for (std::size_t c = 0; results_fd_ < 0 && c < kept_; ++c) {
            for (std::size_t i = 0; i < n; ++i)
                column[i] = inputs_[c + kept_ * i];
            for (std::size_t k = 0; k < per_column_; ++k) {
                const std::size_t s = c * per_column_ + k;
                veltrane_state_run(&states_[s], column.data(), n, &outputs_[s * capacity_]);
            }
        }
        std::size_t begin = 0;
        for (std::size_t i = 0; i < n; ++i) {
            out.put(std::string_view(raw_).substr(begin, ends_[i] - begin));
            begin = ends_[i];
            for (std::size_t s = 0; s < states_.size(); ++s)
                out.put_value(outputs_[s * capacity_ + i]);
            out.put(line_end);
        }
        done_ += n;
        held_ = 0;
        raw_.clear();
        ends_.clear();
        return true;
    }

    std::size_t held() const { return held_; }

private:
    static constexpr std::size_t kRawBytes = std::size_t{1} << 20;  // the rows' bytes in a block

    std::size_t per_column_;
    std::size_t kept_;
    std::vector<veltrane_state> states_;  // column c, filter k at c * per_column_ + k
    std::size_t capacity_ = 0;
    std::vector<float> inputs_;   // row i, column c at c + kept_ * i
    std::vector<float> column_;   // one column's cells, for the states
    std::vector<float> outputs_;  // state s, row i at s * capacity_ + i
    std::string raw_;             // the rows' bytes, one after the other
    std::vector<std::size_t> ends_;  // where each row's bytes end in raw_
    std::size_t held_ = 0;
    int results_fd_ = -1;
    std::vector<float> results_;  // row i, value s at i * states + s, as read
    std::uint64_t done_ = 0;      // rows written before this block
};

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

    // First pass: every row checked, nothing kept but the header and the
    // count of rows.
    csv::Header header;
    std::size_t rows = 0;
    // With --reverse, the kept cells are kept too, in a spool file of
    // their own (see filter_backwards), and so are the new values later.
    Spool values, results;
    const std::string spool_failure = name + ": cannot write the spool files of --reverse " +
                                      Spool::where();
    if (options.reverse && (!values.create() || !results.create())) {
        error = system_error(name + ": cannot create the spool files of --reverse " +
                             Spool::where());
        return kFailure;
    }
    {
        csv::RecordReader reader(reading(in.get(), spooled ? &spool : nullptr));
        // The kept cells of --reverse, buffered; the first failed write
        // is kept and reported after the pass.
        std::vector<float> buffer;
        std::uint64_t kept_bytes = 0;
        const auto spill = [&] {
            const std::size_t size = buffer.size() * sizeof(float);
            if (values.write_errno == 0 &&
                !pwrite_all(values.fd.get(), buffer.data(), size, kept_bytes))
                values.write_errno = errno;
            kept_bytes += size;
            buffer.clear();
        };
        // A missing cell of the last row under --missing previous: the
        // row after a cell gives its value, and the last has none.
        std::optional<csv::Error> last_missing;
        const bool fill = options.column.missing == csv::Missing::previous;
        std::function<void(const csv::Record &, const float *)> keep;
        if (options.reverse)
            keep = [&](const csv::Record &r, const float *v) {
                last_missing.reset();
                for (std::size_t k = header.index.size(); k-- > 0;) {
                    if (fill && std::isnan(v[k]))  // a missing cell
                        last_missing = csv::Error{
                            r.line, header.index[k] + 1,
                            "missing value (" +
                                (k == 0 ? options.column.name : options.column.more[k - 1]) +
                                ") on the last row: with --reverse, --missing previous repeats "
                                "the number of the row below, and there is none"};
                }
                buffer.insert(buffer.end(), v, v + header.index.size());
                if (buffer.size() >= (std::size_t{1} << 18))
                    spill();
            };
        auto e = csv::check_columns(reader, options.column, header, rows, keep);
        if (!e && last_missing)
            e = last_missing;
        if (e) {
            if (spool.write_errno != 0) {
                errno = spool.write_errno;
                error = system_error(name + ": cannot write the spool file that holds a copy of it " +
                                     Spool::where());
            } else {
                error = describe(name, *e);
            }
            return kFailure;
        }
        if (options.reverse) {
            spill();
            if (values.write_errno != 0) {
                errno = values.write_errno;
                error = system_error(spool_failure);
                return kFailure;
            }
            if (!filter_backwards(options, rows, io.block_rows, values.fd.get(),
                                  results.fd.get())) {
                error = system_error(spool_failure);
                return kFailure;
            }
        }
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

    // Second pass: the rows read, their cells read and filtered a block at
    // a time, and each record written as it was, then its new cells.  The
    // cells were checked by the first pass; one that fails now, or a count
    // of rows that differs, is an input that changed.
    const std::string changed = name + ": the input changed while it was being read";
    const std::string_view line_end = header.end == csv::LineEnd::crlf ? "\r\n" : "\n";
    Output out(out_fd);
    csv::RecordReader reader(reading(source, nullptr));
    csv::Record record;
    {
        csv::Header again;
        if (csv::read_header(reader, options.column, record, again) ||
            again.index != header.index || again.fields != header.fields) {
            error = changed;
            return kFailure;
        }
    }
    if (reader.bom())
        out.put("\xEF\xBB\xBF");
    out.put(record.raw);
    out.put(new_header_cells(options));
    out.put(line_end);
    csv::CellReader cells(options.column, header);
    Blocks blocks(options, io.block_rows);
    if (options.reverse)
        blocks.read_results_from(results.fd.get());
    const auto write_block = [&] {
        if (blocks.write(out, line_end))
            return true;
        error = system_error(name + ": cannot read back the spool files of --reverse " +
                             Spool::where());
        return false;
    };
    std::size_t row = 0;
    for (;;) {
        const auto s = reader.next(record);
        if (s == csv::RecordReader::Status::error) {
            error = describe(name, reader.error());
            return kFailure;
        }
        if (s == csv::RecordReader::Status::end)
            break;
        if (row == rows || cells.read(record, blocks.cells())) {
            error = changed;
            return kFailure;
        }
        ++row;
        if (blocks.add(record.raw) && !write_block())
            return kFailure;
    }
    if (!write_block())
        return kFailure;
    if (row != rows) {
        error = changed;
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
