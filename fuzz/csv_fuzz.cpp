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
        const int in = memory_file("csv-in", csv);
        const int out = memory_file("csv-out", {});
        const int err = memory_file("csv-err", {});
        if (in >= 0 && out >= 0 && err >= 0) {
            const int status =
                veltrane::tool::run(options, veltrane::tool::Io{in, out, err, block_rows},
                                    errors[follow]);
            if (status != 0 && status != 2)
                fail("a status other than 0 or 2");
            if (status == 2 && !follow && lseek(out, 0, SEEK_END) != 0)
                fail("a failed run wrote output");
            statuses[follow] = status;
            written[follow] = read_back(out);
        }
        if (in >= 0)
            close(in);
        if (out >= 0)
            close(out);
        if (err >= 0)
            close(err);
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
