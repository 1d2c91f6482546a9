// Fuzz target for the command-line tool: its CSV reader, its cell reading,
// its option parsing and a whole run over standard input, in the batch mode
// and in follow mode, which must never crash, hang or break their own
// invariants, whatever the bytes, and must agree with each other.
//
// Every field is also read as a number, and the rounding of numbers below
// the float range (underflow.h) must agree, bit for bit, with from_chars
// wherever from_chars gives a float.
//
// Input layout:
//   byte 0       reader chunk size, 1 + b % 64 bytes (records then cross
//                chunk boundaries everywhere)
//   byte 1       longest record accepted, 16 + 16 b bytes
//   then         command-line arguments, one a line ('\n'), up to the first
//                NUL byte; the CSV bytes follow that NUL
//
// The run reads from an in-memory file and writes to another: whatever the
// arguments say, the input is "-" and there is no -o, so the fuzzer never
// opens, creates or renames a file.
//
// With --reverse (which the follow mode refuses) the run is compared with
// the run of the records reversed instead: where both succeed, each row
// gets the same new cells.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <charconv>

#include "csv_reader.h"
#include "options.h"
#include "tool.h"
#include "underflow.h"

namespace {

using veltrane::csv::Record;
using veltrane::csv::RecordReader;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// The rounding of tiny decimals against from_chars: where from_chars reads
// the whole text as a float without a range error, both give the same bits.
void check_tiny(std::string_view text)
{
    float expected = 0.0f;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), expected,
                                           std::chars_format::general);
    float got = 0.0f;
    if (!veltrane::csv::round_below_float_range(text, got) || ec != std::errc() ||
        ptr != text.data() + text.size())
        return;
    std::uint32_t a, b;
    std::memcpy(&a, &expected, sizeof a);
    std::memcpy(&b, &got, sizeof b);
    if (a != b)
        fail("a decimal below the float range rounded unlike from_chars");
}

// Every record and field through the streaming reader.
void read_records(std::string_view csv, const veltrane::csv::ReaderLimits &limits)
{
    RecordReader reader = veltrane::csv::reader_over(csv, limits);
    Record record;
    std::string scratch;
    std::int64_t last_line = 0;
    for (;;) {
        const RecordReader::Status status = reader.next(record);
        if (status != RecordReader::Status::record) {
            if (reader.next(record) != status)
                fail("end or error is not final");
            return;
        }
        if (record.line <= last_line)
            fail("records out of line order");
        last_line = record.line;
        if (record.raw.size() > limits.max_record)
            fail("record longer than the limit");
        for (std::size_t i = 0; i < record.fields.size(); ++i) {
            const veltrane::csv::Field &f = record.fields[i];
            if (f.begin > f.end || f.end > record.raw.size())
                fail("field outside its record");
            const std::string_view text = record.text(i, scratch);
            if (text.size() > f.end - f.begin)
                fail("field text longer than its bytes");
            float value;
            veltrane::csv::parse_cell(text, value);
            check_tiny(text);
        }
    }
}

// A file in memory holding `bytes`, positioned at its start.
int memory_file(const char *name, std::string_view bytes)
{
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// Everything a memory file holds.
std::string read_back(int fd)
{
    std::string s;
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        s.append(buffer, static_cast<std::size_t>(n));
    return s;
}

// The run of `options` over `csv` in memory: its status, output and
// message (status -1 if the memory files could not be made).
int run_in_memory(const veltrane::tool::Options &options, std::string_view csv,
                  std::size_t block_rows, std::string &written, std::string &error)
{
    const int in = memory_file("csv-in", csv);
    const int out = memory_file("csv-out", {});
    const int err = memory_file("csv-err", {});
    int status = -1;
    if (in >= 0 && out >= 0 && err >= 0) {
        status = veltrane::tool::run(options, veltrane::tool::Io{in, out, err, block_rows}, error);
        if (status != 0 && status != 2)
            fail("a status other than 0 or 2");
        if (status == 2 && !options.follow && lseek(out, 0, SEEK_END) != 0)
            fail("a failed run wrote output");
        written = read_back(out);
    }
    if (in >= 0)
        close(in);
    if (out >= 0)
        close(out);
    if (err >= 0)
        close(err);
    return status;
}

// The records of a CSV the tool read: the header's bytes and line end,
// whether it had a byte-order mark, and each data record's bytes.
// False if the reader stops on an error.
struct Records {
    bool bom = false;
    std::string header;
    std::string end;
    std::vector<std::string> rows;
};

bool records_of(std::string_view csv, Records &r)
{
    RecordReader reader = veltrane::csv::reader_over(csv);
    Record record;
    for (;;) {
        const RecordReader::Status s = reader.next(record);
        if (s == RecordReader::Status::error)
            return false;
        if (s == RecordReader::Status::end)
            break;
        if (r.end.empty()) {
            r.header = std::string(record.raw);
            r.end = record.end == veltrane::csv::LineEnd::crlf ? "\r\n" : "\n";
        } else {
            r.rows.emplace_back(record.raw);
        }
    }
    r.bom = reader.bom();
    return !r.end.empty();
}

// The new cells of each row in an output of `r`'s rows in `order` (the
// output is the header, then each row's bytes, its new cells and the line
// end); empty if it is not that.
std::vector<std::string> new_cells(const std::string &out, const Records &r, bool reversed)
{
    std::vector<std::string> cells;
    std::size_t at = out.find(r.end);
    if (at == std::string::npos)
        return {};
    at += r.end.size();
    for (std::size_t i = 0; i < r.rows.size(); ++i) {
        const std::string &row = r.rows[reversed ? r.rows.size() - 1 - i : i];
        const std::size_t stop = out.find(r.end, at + row.size());
        if (out.compare(at, row.size(), row) != 0 || stop == std::string::npos)
            return {};
        cells.push_back(out.substr(at + row.size(), stop - at - row.size()));
        at = stop + r.end.size();
    }
    return cells;
}

// --reverse against the run of the records reversed: where both succeed,
// the same header and each row the same new cells.
void check_reversed(veltrane::tool::Options options, std::string_view csv, std::size_t block_rows)
{
    Records r;
    if (!records_of(csv, r))
        return;
    std::string reversed = r.bom ? "\xEF\xBB\xBF" : "";
    reversed += r.header + r.end;
    for (std::size_t i = r.rows.size(); i-- > 0;)
        reversed += r.rows[i] + r.end;
    // Records that do not read back as themselves once reversed (a row
    // ending with a CR, the last one without a line end read with the
    // next): nothing to compare.
    Records back;
    if (!records_of(reversed, back) || back.header != r.header ||
        back.rows.size() != r.rows.size())
        return;
    for (std::size_t i = 0; i < r.rows.size(); ++i)
        if (back.rows[i] != r.rows[r.rows.size() - 1 - i])
            return;
    std::string written[2], errors[2];
    const int backwards = run_in_memory(options, csv, block_rows, written[0], errors[0]);
    options.reverse = false;
    options.column.newest_first = false;
    const int forwards = run_in_memory(options, reversed, block_rows, written[1], errors[1]);
    if (backwards != 0 || forwards != 0)
        return;
    const std::vector<std::string> a = new_cells(written[0], r, false);
    const std::vector<std::string> b = new_cells(written[1], r, true);
    if (a.size() != r.rows.size() || b.size() != r.rows.size())
        fail("an output that is not the input's rows with new cells");
    if (written[0].compare(0, written[0].find(r.end), written[1], 0, written[1].find(r.end)) != 0)
        fail("--reverse wrote another header than the run of the rows reversed");
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[a.size() - 1 - i])
            fail("--reverse gave a row other values than the run of the rows reversed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    veltrane::csv::ReaderLimits limits;
    limits.chunk = 1 + data[0] % 64u;
    limits.max_record = 16 + 16 * static_cast<std::size_t>(data[1]);
    // The batch mode's blocks: 1, 2 or 3 rows, or its own size (0), from
    // the bits the chunk leaves.
    const std::size_t block_rows = data[0] >> 6;

    const std::string_view rest(reinterpret_cast<const char *>(data) + 2, size - 2);
    const std::size_t nul = rest.find('\0');
    const std::string_view args = rest.substr(0, nul);
    const std::string_view csv = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);

    read_records(csv, limits);

    // The command line: program name, then one argument a line.
    std::vector<std::string> words{"veltrane"};
    for (std::size_t start = 0; !args.empty();) {
        const std::size_t end = args.find('\n', start);
        words.emplace_back(args.substr(start, end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    std::vector<const char *> argv;
    for (const std::string &w : words)
        argv.push_back(w.c_str());
    argv.push_back(nullptr);

    veltrane::tool::Options options;
    std::string text;
    const veltrane::tool::Parsed parsed =
        veltrane::tool::parse_options(static_cast<int>(words.size()), argv.data(), options, text);
    if (parsed != veltrane::tool::Parsed::run)
        return 0;
    if (options.filters.empty())
        fail("a run without a filter");
    const std::size_t new_columns = options.filters.size() * (1 + options.column.more.size());
    if (new_columns > veltrane::tool::kMaxNewColumns)
        fail("more new columns than a run makes");
    // A range of periods expands to as many filters as the limit: such
    // runs are left out, to keep every input fast.
    if (new_columns > 64)
        return 0;

    // The kept columns alone, then the whole run, in memory only.
    {
        RecordReader reader = veltrane::csv::reader_over(csv, limits);
        veltrane::csv::Column column;
        if (!veltrane::csv::read_column(reader, options.column, column) &&
            (column.values.empty() || column.index >= column.fields))
            fail("a column read without rows or outside the header");
        RecordReader again = veltrane::csv::reader_over(csv, limits);
        veltrane::csv::Columns columns;
        if (!veltrane::csv::read_columns(again, options.column, columns) &&
            (columns.values.size() != 1 + options.column.more.size() ||
             columns.values[0].empty() || columns.values.back().size() != columns.values[0].size()))
            fail("columns read without rows or of different lengths");
    }
    if (options.reverse) {
        options.input = "-";
        options.output.reset();
        check_reversed(options, csv, block_rows);
        return 0;
    }
    // Then the same in follow mode, which must give the same status, the
    // same bytes on success and the same message on a failure, unless a
    // quoted field holds a line break: follow mode then skips (or stops
    // at) that line, and must fail.  No checkpoint file is written.
    bool spans_lines = false;
    {
        veltrane::csv::ReaderLimits within;  // the run's, not the fuzzed limits
        within.quotes_within_line = true;
        RecordReader reader = veltrane::csv::reader_over(csv, within);
        veltrane::csv::Record record;
        for (RecordReader::Status s; (s = reader.next(record)) != RecordReader::Status::end;)
            if (s == RecordReader::Status::error) {
                spans_lines = spans_lines || reader.row_error();
                if (!reader.row_error())
                    break;
            }
    }
    options.input = "-";
    options.output.reset();
    options.state.reset();
    options.resume = false;
    std::string written[2], errors[2];
    int statuses[2] = {-1, -1};
    for (const bool follow : {false, true}) {
        options.follow = follow;
        statuses[follow] = run_in_memory(options, csv, block_rows, written[follow], errors[follow]);
    }
    if (spans_lines && statuses[1] == 0)
        fail("follow mode took a line break inside a quoted field");
    if (statuses[0] >= 0 && statuses[1] >= 0 && !spans_lines) {
        if (statuses[0] != statuses[1])
            fail("follow mode and the batch mode end differently");
        if (statuses[0] == 0 && written[0] != written[1])
            fail("follow mode wrote other bytes than the batch mode");
        if (statuses[0] == 2 && errors[0] != errors[1])
            fail("follow mode failed with another message than the batch mode");
    }
    return 0;
}
