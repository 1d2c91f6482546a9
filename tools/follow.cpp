#include "follow.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "checkpoint.h"
#include "csv_reader.h"
#include "output_file.h"
#include "text.h"
#include "veltrane_engine.h"

namespace veltrane::tool {

namespace {

constexpr int kFailure = 2;

// The signal that asked the run to stop, and a pipe its handler writes a
// byte to, so that a wait for input (poll) wakes up however the signal
// falls against it.
volatile std::sig_atomic_t g_stop = 0;
int g_wake[2] = {-1, -1};

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void note_stop(int sig)
{
    g_stop = sig;
    const int saved = errno;
    if (g_wake[1] >= 0)
        (void)!::write(g_wake[1], "", 1);
    errno = saved;
}

bool write_all(int fd, const char *p, std::size_t left, int &error_number)
{
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;  // a stop signal: the rows held are written whole first
        if (n < 0) {
            error_number = errno;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// The rows made so far, held until the buffer is full at the end of a row
// or the input would make the tool wait: flush() runs before every read,
// so each row is out before the next one is waited for, and a burst of
// rows costs one write, not one a row.  Every write ends at the end of a
// row: the buffer is only written out between rows, and a row longer
// than it grows it.  To a pipe or FIFO each write holds at most PIPE_BUF
// bytes (whole rows; a longer row alone), which the kernel writes whole
// or not at all.  The first write failure sticks, with its errno.
class Output {
public:
    Output() { buf_.reserve(kSize); }
    void attach(int fd, bool pipe)
    {
        fd_ = fd;
        pipe_ = pipe;
    }

    void put(std::string_view s) { buf_.insert(buf_.end(), s.begin(), s.end()); }

    // ',' and the shortest text that reads back as the same float.
    void put_value(float v)
    {
        char cell[1 + 16];  // ',' and the longest, "-1.17549435e-38"
        cell[0] = ',';
        const char *end = std::to_chars(cell + 1, cell + sizeof cell, v).ptr;
        put(std::string_view(cell, static_cast<std::size_t>(end - cell)));
    }

    // A row is complete: the buffer goes out once it is full.
    void end_row()
    {
        if (buf_.size() >= kSize)
            flush();
    }

    bool flush()
    {
        const char *p = buf_.data();
        const char *const end = p + buf_.size();
        while (ok_ && p < end && fd_ >= 0) {
            std::size_t piece = static_cast<std::size_t>(end - p);
            if (pipe_ && piece > PIPE_BUF) {
                // The last row end within PIPE_BUF bytes, or a long row alone.
                const void *lf = ::memrchr(p, '\n', PIPE_BUF);
                if (!lf)
                    lf = std::memchr(p, '\n', piece);
                if (lf)
                    piece = static_cast<std::size_t>(static_cast<const char *>(lf) + 1 - p);
            }
            ok_ = write_all(fd_, p, piece, errno_);
            if (ok_)
                keep_end(p, piece);
            p += piece;
        }
        buf_.clear();
        return ok_;
    }

    bool ok() const { return ok_; }
    int error_number() const { return errno_; }

    // The bytes written (with those before a resumed run) and the last of
    // them, for a checkpoint.
    std::uint64_t written() const { return written_; }
    const std::string &last_bytes() const { return end_; }
    void resume(std::uint64_t written, std::string last)
    {
        written_ = written;
        end_ = std::move(last);
    }

    static constexpr std::size_t kEnd = 4096;

private:
    void keep_end(const char *p, std::size_t n)
    {
        written_ += n;
        if (n >= kEnd) {
            end_.assign(p + n - kEnd, kEnd);
            return;
        }
        end_.append(p, n);
        if (end_.size() > kEnd)
            end_.erase(0, end_.size() - kEnd);
    }

    static constexpr std::size_t kSize = std::size_t{1} << 16;
    int fd_ = -1;
    bool pipe_ = false;
    std::vector<char> buf_;
    bool ok_ = true;
    int errno_ = 0;
    std::uint64_t written_ = 0;
    std::string end_;
};

// The kernel reads of the input; each one first writes out what is held
// and runs `idle`, which returns how long the tool may wait for input
// before it has something to do (milliseconds, -1 for ever; 0: it has
// just done it, ask again).  A stop signal, or `cancel`, makes the read
// fail with ECANCELED, leaving the reader where it stood.
csv::ReadFn reading(int fd, Output &out, const std::function<int()> &idle,
                    const bool &cancel)
{
    return [fd, &out, &idle, &cancel](char *buffer, std::size_t size) -> std::ptrdiff_t {
        out.flush();
        for (;;) {
            if (g_stop != 0 || cancel) {
                errno = ECANCELED;
                return -1;
            }
            const int wait = idle ? idle() : -1;
            if (wait == 0)
                continue;
            if (g_wake[0] >= 0 || wait > 0) {
                pollfd p[2] = {{fd, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
                const int r = ::poll(p, g_wake[0] >= 0 ? 2 : 1, wait);
                if (r < 0 && errno != EINTR)
                    return -1;
                if (r <= 0 || p[0].revents == 0)
                    continue;  // the time to save a checkpoint, or a signal
            }
            const ssize_t n = ::read(fd, buffer, size);
            if (n < 0 && errno == EINTR)
                continue;
            return n;
        }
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

// The live states of a run, in banks: one bank per filter kind, a lane
// per column and filter of that kind.  The kind's r-th filter on column c
// is lane r * columns + c, so each filter of a kind reads the row's values
// as one run of lanes.  State k, in the order of the new columns (column
// k / filters, filter k % filters), is lane lane_[k] of bank kind_[k].
class Banks {
public:
    // The banks of `filters` over `columns` columns, every lane at the
    // start of its series; an error message, or nothing.
    std::optional<std::string> init(const std::vector<Filter> &filters, std::size_t columns)
    {
        columns_ = columns;
        ctx_ = veltrane_context_create(1);  // the caller's thread: a row is a few us
        if (ctx_ == nullptr)
            return std::string("the engine cannot make a context (VELTRANE_KERNEL names a "
                               "kernel that is unknown or that the CPU lacks?)");
        const std::size_t per_column = filters.size();
        std::vector<int> periods[4];
        for (const Filter &f : filters) {
            Bank &b = banks_[engine_filter(f.kind) - 1];
            ++b.filters;
            for (std::size_t c = 0; c < columns; ++c) {
                periods[engine_filter(f.kind) - 1].push_back(f.period);
                if (f.kind == Kind::band_pass)
                    periods[engine_filter(f.kind) - 1].push_back(f.period2);
            }
        }
        for (int kind = 0; kind < 4; ++kind) {
            Bank &b = banks_[kind];
            if (b.filters == 0)
                continue;
            if (b.filters * columns > static_cast<std::size_t>(INT_MAX))
                return std::string("more filters and columns than a bank holds");
            b.lanes = static_cast<int>(b.filters * columns);
            const std::size_t size = veltrane_bank_size(b.lanes);
            if (size == 0)
                return std::string("more filters and columns than a bank holds");
            b.memory.resize(size + 64);
            // At a multiple of 64 bytes, the bank's best speed.
            const auto at = reinterpret_cast<std::uintptr_t>(b.memory.data());
            b.bank = reinterpret_cast<veltrane_bank *>(b.memory.data() + ((64 - at % 64) % 64));
            b.in.resize(static_cast<std::size_t>(b.lanes));
            b.out.resize(static_cast<std::size_t>(b.lanes));
            // periods[kind] is filter-major (each filter of the kind with
            // every column): lane r * columns + c, as push reads the rows.
            if (veltrane_bank_init(b.bank, size, kind + 1, b.lanes, periods[kind].data()) !=
                VELTRANE_OK)
                return std::string("the engine refused the filters");
        }
        std::size_t rank[4] = {0, 0, 0, 0};
        std::vector<std::size_t> filter_rank(per_column);
        for (std::size_t f = 0; f < per_column; ++f)
            filter_rank[f] = rank[engine_filter(filters[f].kind) - 1]++;
        kind_.resize(per_column * columns);
        lane_.resize(per_column * columns);
        for (std::size_t k = 0; k < kind_.size(); ++k) {
            const std::size_t c = k / per_column, f = k % per_column;
            kind_[k] = static_cast<unsigned char>(engine_filter(filters[f].kind) - 1);
            lane_[k] = static_cast<int>(filter_rank[f] * columns + c);
        }
        return std::nullopt;
    }

    ~Banks() { veltrane_context_destroy(ctx_); }

    std::size_t size() const { return kind_.size(); }

    // One row: x[c] the value of column c; y[k] the output of state k.
    void push(const float *x, float *y)
    {
        for (Bank &b : banks_) {
            if (b.lanes == 0)
                continue;
            for (std::size_t r = 0; r < b.filters; ++r)
                std::memcpy(b.in.data() + r * columns_, x, columns_ * sizeof(float));
            // Cannot fail: banks made by init, arrays of their lanes.
            veltrane_bank_push(ctx_, b.bank, b.in.data(), 1, nullptr, b.out.data(), 1);
        }
        for (std::size_t k = 0; k < kind_.size(); ++k)
            y[k] = banks_[kind_[k]].out[static_cast<std::size_t>(lane_[k])];
    }

    int get(std::size_t k, veltrane_state *state) const
    {
        return veltrane_bank_get(banks_[kind_[k]].bank, lane_[k], state);
    }

    int put(std::size_t k, const veltrane_state *state)
    {
        return veltrane_bank_put(banks_[kind_[k]].bank, lane_[k], state);
    }

    Banks() = default;
    Banks(const Banks &) = delete;
    Banks &operator=(const Banks &) = delete;

private:
    struct Bank {
        std::vector<unsigned char> memory;
        veltrane_bank *bank = nullptr;
        int lanes = 0;
        std::size_t filters = 0;  // of this kind
        std::vector<float> in, out;
    };
    Bank banks_[4];  // by engine filter id - 1
    std::vector<unsigned char> kind_;
    std::vector<int> lane_;
    std::size_t columns_ = 0;
    veltrane_context *ctx_ = nullptr;
};

// A descriptor of ours, closed when it goes out of scope.
struct Owned {
    int fd = -1;
    ~Owned()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The options that shape the output, one a line, as a checkpoint keeps
// them: a resumed run must have the same.
std::string shape_of(const Options &options)
{
    std::string s = "--column " + csv::quote_field(options.column.name);
    for (const std::string &name : options.column.more)
        s += "," + csv::quote_field(name);
    s += "\n--missing ";
    s += options.column.missing == csv::Missing::previous ? "previous"
         : options.column.missing == csv::Missing::nan    ? "nan"
                                                          : "error";
    // The date check, when it is not the default (so that checkpoints of
    // runs that did not choose keep matching).
    if (options.column.dates == csv::DateCheck::named)
        s += "\n--date-column " + csv::quote_field(options.column.date_column);
    else if (options.column.dates == csv::DateCheck::none)
        s += "\n--no-date-check";
    s += "\nfilters";
    for (const Filter &f : options.filters)
        s += " " + f.name();
    return s;
}

// The first line on which two shapes differ, as "saved: ...; now: ...".
std::string difference(const std::string &saved, const std::string &now)
{
    const std::vector<std::string> a = [&] {
        std::vector<std::string> lines;
        for (std::size_t at = 0; at <= saved.size();) {
            const std::size_t nl = std::min(saved.find('\n', at), saved.size());
            lines.push_back(saved.substr(at, nl - at));
            at = nl + 1;
        }
        return lines;
    }();
    std::size_t at = 0;
    for (const std::string &line : a) {
        const std::size_t nl = std::min(now.find('\n', at), now.size());
        const std::string other = at <= now.size() ? now.substr(at, nl - at) : std::string();
        if (line != other)
            return "saved with " + line + ", this run has " + other;
        at = nl + 1;
    }
    return "saved with other options";
}

}  // namespace

void stop_at_a_row_end_on_signals()
{
    if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        g_wake[0] = g_wake[1] = -1;
    for (const int s : kStopSignals) {
        struct sigaction old {};
        if (::sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        struct sigaction act {};
        act.sa_handler = note_stop;
        sigemptyset(&act.sa_mask);
        ::sigaction(s, &act, nullptr);  // no SA_RESTART: a blocked write returns
    }
}

int stop_signal() { return g_stop; }

int follow(const Options &options, const Io &io, std::string &error)
{
    const bool from_stdin = options.input == "-";
    const std::string name = from_stdin ? "standard input" : options.input;
    if (options.filters.empty()) {
        error = "no filter given";
        return kFailure;
    }

    // A state per column and filter, in the order of the new columns: each
    // column's filters, the columns in the order given; held in banks.
    const std::size_t kept = 1 + options.column.more.size();
    for (const Filter &f : options.filters) {
        veltrane_state probe;
        if (veltrane_state_init(&probe, engine_filter(f.kind), f.period,
                                f.kind == Kind::band_pass ? f.period2 : 0) != VELTRANE_OK) {
            error = "the engine refused the filter " + f.name();
            return kFailure;
        }
    }
    Banks states;
    if (auto e = states.init(options.filters, kept)) {
        error = *e;
        return kFailure;
    }

    // A checkpoint to resume from: the same options, the states as saved.
    const std::size_t snapshot_size = veltrane_snapshot_size();
    const std::string shape = shape_of(options);
    const std::string state_name = options.state ? *options.state : std::string();
    const bool resume = options.resume && options.state;
    Checkpoint saved;
    if (resume) {
        if (auto e = load(state_name, saved)) {
            error = *e;
            return kFailure;
        }
        if (saved.options != shape) {
            error = state_name + ": not this run's checkpoint: " +
                    difference(saved.options, shape);
            return kFailure;
        }
        if (saved.snapshot_size != snapshot_size || saved.previous.size() != kept ||
            saved.snapshots.size() != states.size() * snapshot_size) {
            error = state_name + ": its states are snapshots of " +
                    std::to_string(saved.snapshot_size) + " bytes, this library's are " +
                    std::to_string(snapshot_size) + ": saved by another version of the tool";
            return kFailure;
        }
        for (std::size_t k = 0; k < states.size(); ++k) {
            veltrane_state state;
            int r = veltrane_state_restore(&state, saved.snapshots.data() + k * snapshot_size,
                                           snapshot_size);
            if (r == VELTRANE_OK)
                r = states.put(k, &state);  // of another filter: ERROR_MISMATCH
            if (r != VELTRANE_OK) {
                error = state_name + ": the engine refused the state of column " +
                        std::to_string(k + 1) + " (error " + std::to_string(r) +
                        "): the file is damaged";
                return kFailure;
            }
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

    // The checkpoint is renamed into place: never over the input or the output.
    struct stat st_state {}, st_other {};
    if (options.state && ::stat(state_name.c_str(), &st_state) == 0) {
        const bool is_input = ::fstat(in, &st_other) == 0 && st_other.st_dev == st_state.st_dev &&
                              st_other.st_ino == st_state.st_ino;
        const bool is_output = !to_stdout && ::stat(options.output->c_str(), &st_other) == 0 &&
                               st_other.st_dev == st_state.st_dev &&
                               st_other.st_ino == st_state.st_ino;
        if (is_input || is_output) {
            error = "--state " + state_name + ": is the " + (is_input ? "input" : "output") +
                    "; the checkpoint needs a file of its own";
            return kFailure;
        }
    }
    if (options.state && options.output && *options.output == state_name) {
        error = "--state " + state_name + ": is the output; the checkpoint needs a file of its own";
        return kFailure;
    }

    Output out;
    std::function<int()> idle;  // set once the rows begin
    bool cancel = false;        // a checkpoint could not be saved
    csv::ReaderLimits limits;
    limits.quotes_within_line = true;
    csv::RecordReader reader(reading(in, out, idle, cancel), limits);
    std::uint64_t input_hash = kFnvBasis;
    if (options.state)
        reader.watch([&input_hash](std::string_view b) { input_hash = fnv1a(input_hash, b); });
    csv::Record record;
    auto stop = [&](const csv::Error &e) {
        error = describe(name, e);
        if (!out.flush())
            error += "; and " + target + ": cannot write: " + std::strerror(out.error_number());
        return kFailure;
    };
    auto stopped = [&] {
        error = "stopped by signal " + std::to_string(g_stop);
        return kFailure;
    };

    csv::Header header;
    if (auto e = csv::read_header(reader, options.column, record, header))
        return g_stop ? stopped() : stop(*e);

    // Resumed: the input read again from its start up to the checkpoint,
    // and those bytes must be the ones it was saved after.
    if (resume) {
        const std::string not_it = name + ": not the input " + state_name + " was saved from: ";
        if (reader.bom() != saved.bom) {
            error = not_it + (saved.bom ? "that one" : "this one") +
                    " starts with a byte-order mark";
            return kFailure;
        }
        if (!reader.skip_to(saved.consumed, saved.line)) {
            if (g_stop)
                return stopped();
            error = not_it + "it ends before byte " + std::to_string(saved.consumed) +
                    " where the checkpoint stands (" + reader.error().message + ")";
            if (reader.offset() > saved.consumed)
                error = not_it + "its header is longer than the part read before";
            return kFailure;
        }
        reader.flush_seen();
        if (input_hash != saved.input_hash) {
            error = not_it + "its first " + std::to_string(saved.consumed) +
                    " bytes differ from those read before (another input, or one that "
                    "changed)";
            return kFailure;
        }
    }

    // A regular file goes on from the checkpoint's length when resumed:
    // what was written after it is cut off and written again.
    Owned output;
    const bool regular_target =
        !to_stdout && (plan.way != OutputPlan::Way::direct || S_ISREG(plan.old.st_mode));
    if (!to_stdout) {
        const bool cut = resume && regular_target;
        const bool truncate = !cut && regular_target;
        // Resumed, the file's end is read back to be checked.
        const int flags = (cut ? O_RDWR : O_WRONLY | O_CREAT | (truncate ? O_TRUNC : 0)) |
                          O_CLOEXEC | O_NOCTTY;
        do {
            output.fd = ::open(options.output->c_str(), flags, 0666);
        } while (output.fd < 0 && errno == EINTR);
        if (output.fd < 0) {
            error = system_error(target + (cut ? ": cannot open it to resume it"
                                               : ": cannot open it for writing"));
            return kFailure;
        }
        if (cut) {
            struct stat st {};
            const std::uint64_t length = saved.output_length;
            const std::size_t n = saved.output_end.size();
            std::string end(n, '\0');
            if (::fstat(output.fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < length ||
                ::pread(output.fd, end.data(), n, static_cast<off_t>(length - n)) !=
                    static_cast<ssize_t>(n) ||
                end != saved.output_end) {
                error = target + ": not the output " + state_name +
                        " was saved with: its first " + std::to_string(length) +
                        " bytes are not those that run wrote";
                return kFailure;
            }
            if (::ftruncate(output.fd, static_cast<off_t>(length)) != 0 ||
                ::lseek(output.fd, static_cast<off_t>(length), SEEK_SET) < 0) {
                error = system_error(target + ": cannot cut it back to " +
                                     std::to_string(length) + " bytes");
                return kFailure;
            }
        }
    }
    struct stat target_stat {};
    const int out_fd = to_stdout ? io.out : output.fd;
    out.attach(out_fd, ::fstat(out_fd, &target_stat) == 0 && S_ISFIFO(target_stat.st_mode));
    if (resume)
        out.resume(saved.output_length, saved.output_end);

    const std::string_view line_end = header.end == csv::LineEnd::crlf ? "\r\n" : "\n";
    if (!resume) {
        if (reader.bom())
            out.put("\xEF\xBB\xBF");
        out.put(record.raw);
        out.put(new_header_cells(options));
        out.put(line_end);
    }

    csv::CellReader cells(options.column, header);
    if (resume) {
        cells.restore(saved.have_previous, saved.previous);
        csv::DateOrder order;
        order.state = static_cast<csv::DateOrder::State>(saved.date_state);
        order.stepped = saved.date_stepped;
        order.last = saved.last_date;
        order.line = saved.date_line;
        if (!cells.restore_date_order(order)) {
            error = state_name + ": its last date " + text::quoted(saved.last_date) +
                    " is not one, or this input has no date column: the file is damaged";
            return kFailure;
        }
    }
    std::uint64_t rows = resume ? saved.rows : 0;
    std::uint64_t skipped = resume ? saved.skipped : 0;

    // Checkpoints: after the rows written out (and on a regular file made
    // durable), the input position, the states and the output's length.
    using Clock = std::chrono::steady_clock;
    const auto every = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options.state_seconds));
    std::uint64_t saved_rows = rows;
    std::uint64_t saved_offset = 0;  // where the input stood then
    Clock::time_point saved_at = Clock::now();
    bool saved_once = false;
    std::optional<std::string> save_error;
    std::vector<unsigned char> snapshots(states.size() * snapshot_size);
    auto checkpoint = [&]() -> bool {
        if (!out.flush())
            return false;
        if (regular_target && ::fdatasync(output.fd) != 0) {
            save_error = system_error(target + ": cannot sync it for a checkpoint");
            return false;
        }
        reader.flush_seen();
        Checkpoint c;
        c.bom = reader.bom();
        c.have_previous = cells.have_previous();
        c.consumed = reader.offset();
        c.input_hash = input_hash;
        c.line = reader.line();
        c.rows = rows;
        c.output_length = out.written();
        c.skipped = skipped;
        c.options = shape;
        c.output_end = out.last_bytes();
        c.previous = cells.previous();
        const csv::DateOrder &order = cells.date_order();
        c.date_state = static_cast<std::uint32_t>(order.state);
        c.date_stepped = order.stepped;
        c.last_date = order.last;
        c.date_line = order.line;
        for (std::size_t k = 0; k < states.size(); ++k) {
            // Cannot fail on the lane of a bank made by init.
            veltrane_state state;
            states.get(k, &state);
            veltrane_state_snapshot(&state, snapshots.data() + k * snapshot_size,
                                    snapshot_size);
        }
        c.snapshot_size = snapshot_size;
        c.snapshots = snapshots;
        if (auto e = save(state_name, c)) {
            save_error = e;
            return false;
        }
        saved_rows = rows;
        saved_offset = c.consumed;
        saved_at = Clock::now();
        saved_once = true;
        return true;
    };
    // Due by rows, or by time (the clock read every 64 rows).
    auto due = [&] {
        return (options.state_every > 0 && rows - saved_rows >= options.state_every) ||
               (options.state_seconds > 0 && (rows & 63) == 0 &&
                Clock::now() - saved_at >= every);
    };
    if (options.state) {
        // The first one at once, so that there is one from the start.
        if (!checkpoint()) {
            cancel = true;
        }
        // While the input is awaited: one when the time comes.
        idle = [&]() -> int {
            if (rows == saved_rows || options.state_seconds <= 0)
                return -1;
            const auto left = every - (Clock::now() - saved_at);
            if (left <= Clock::duration::zero()) {
                if (!checkpoint())
                    cancel = true;
                return 0;
            }
            return static_cast<int>(std::min<std::int64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1,
                INT_MAX));
        };
    }

    std::vector<float> x(kept), y(states.size());
    bool any_rows = rows > 0;
    while (!cancel && g_stop == 0) {
        const csv::RecordReader::Status s = reader.next(record);
        if (s == csv::RecordReader::Status::error) {
            if (g_stop != 0 || cancel)
                break;
            if (!reader.row_error())
                return stop(reader.error());
            // A quote never closed on its line: that row alone is left out.
            const std::string report =
                "veltrane: " + text::message(describe(name, reader.error())) +
                "; the row is skipped\n";
            int ignored = 0;
            out.flush();
            (void)write_all(io.err, report.data(), report.size(), ignored);
            ++skipped;
            continue;
        }
        if (s == csv::RecordReader::Status::end)
            break;
        if (auto e = cells.read(record, x.data()))
            return stop(*e);
        out.put(record.raw);
        states.push(x.data(), y.data());
        for (const float v : y)
            out.put_value(v);
        out.put(line_end);
        out.end_row();
        ++rows;
        any_rows = true;
        if (!out.ok())
            break;
        if (options.state && due() && !checkpoint())
            break;
    }
    if (save_error) {
        error = *save_error;
        return kFailure;
    }
    if (!any_rows && out.ok() && g_stop == 0)
        return stop(csv::no_data_rows(header));
    // At the end, and when a signal stopped the run: a last checkpoint.
    if (options.state && out.ok() && (reader.offset() != saved_offset || !saved_once) &&
        !checkpoint() && save_error) {
        error = *save_error;
        return kFailure;
    }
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
    if (g_stop != 0)
        return stopped();
    if (skipped > 0) {
        error = name + ": " + std::to_string(skipped) +
                (skipped == 1 ? " row was" : " rows were") +
                " skipped, each with a quoted field not closed on its line";
        return kFailure;
    }
    return 0;
}

}  // namespace veltrane::tool
