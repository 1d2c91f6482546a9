// CSV records for the command-line tool: a streaming reader that keeps
// each record's bytes as they are, and the reading of one numeric column.
//
// The dialect is the common one: fields separated by commas, records ended
// by LF or CRLF (the last one may have no line end), a field that starts
// with a double quote runs to the matching closing quote and may hold
// commas, line ends and doubled quotes ("") standing for one quote.  A
// quote inside an unquoted field is ordinary text.  A UTF-8 byte-order mark
// at the very start is recognised and kept apart from the first field.
// Blank lines (nothing, or only CR, before the LF) carry no record and are
// skipped wherever they are.
//
// Nothing here prints or exits: every failure comes back as an Error, so
// the functions can be driven from tests and fuzzers.
#ifndef VELTRANE_TOOLS_CSV_READER_H
#define VELTRANE_TOOLS_CSV_READER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dates.h"

namespace veltrane::csv {

// A failure, located in the input.  Lines and columns count from 1; 0
// means "not at a particular line" or "not in a particular column".
struct Error {
    std::int64_t line = 0;
    std::size_t column = 0;
    std::string message;
};

// How a record ended.
enum class LineEnd { none, lf, crlf };

// One field of a record: its bytes within Record::raw, quotes included.
struct Field {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool quoted = false;   // starts with a quote, ends with the closing one
    bool escaped = false;  // holds a doubled quote
};

// A record, valid until the next call of RecordReader::next.
struct Record {
    std::string_view raw;      // the record's bytes, without its line end
    std::int64_t line = 0;     // the line it starts on
    LineEnd end = LineEnd::none;
    std::vector<Field> fields;

    // The text of field i: without its quotes, doubled quotes made single.
    // Returns a view into raw or into `scratch`.
    std::string_view text(std::size_t i, std::string &scratch) const;
};

// Reads up to `size` bytes into `buffer`: returns the count, 0 at the end
// of the input, or -1 on a read error (with errno set).
using ReadFn = std::function<std::ptrdiff_t(char *buffer, std::size_t size)>;

struct ReaderLimits {
    std::size_t chunk = std::size_t{1} << 20;       // bytes asked for at once
    std::size_t max_record = std::size_t{16} << 20;  // longest record accepted
    // A quoted field must close on the line it opens on (the follow mode,
    // where a quote never closed would otherwise hold every later row of
    // a live feed): when the line ends first, the record is an error of
    // its own (row_error()) and the next call goes on at the next line.
    bool quotes_within_line = false;
};

// Splits a byte stream into records, one at a time, in bounded memory: a
// chunk plus the longest record.  A record longer than max_record is an
// error, not a reason to hold the whole input; when a quoted field is
// still open at that point (a quote that is never closed, most often), the
// message says where it starts.
class RecordReader {
public:
    enum class Status { record, end, error };

    explicit RecordReader(ReadFn read, ReaderLimits limits = {});

    // The next non-blank record, the end of the input, or an error (then
    // error() says what; every later call returns error again).
    Status next(Record &record);

    const Error &error() const { return error_; }
    // Whether the last error was confined to its record (a quote not
    // closed on its line, with quotes_within_line): the reader stands at
    // the next line, and next() may be called again.
    bool row_error() const { return row_error_; }
    // Whether the input started with a UTF-8 byte-order mark (EF BB BF).
    bool bom() const { return bom_; }

    // The input's bytes consumed: those of every record returned, of the
    // blank lines and the byte-order mark before the next one.  With
    // line(), the point a later reader of the same input can resume from.
    std::uint64_t offset() const { return consumed_ + pos_; }
    // The line the next record starts on (or a blank line before it).
    std::int64_t line() const { return line_; }
    // Reads on and drops the bytes up to offset `to` (at or beyond
    // offset()), then counts lines from `line` there: the same input read
    // again up to where an earlier reader stood (called after the header,
    // so the byte-order mark is judged as usual).  Returns false if `to`
    // is behind, or the input ends before it or cannot be read (error()
    // then says which; the reader is done).
    bool skip_to(std::uint64_t to, std::int64_t line);
    // Hands each consumed byte to `sink`, in order and once, from the
    // start of the input: while the buffer is refilled, and on flush_seen().
    void watch(std::function<void(std::string_view)> sink) { seen_ = std::move(sink); }
    // Hands the bytes consumed and not yet handed to the sink set by watch().
    void flush_seen();

private:
    enum class Parse { complete, need_more, failed };
    Parse parse(Record &record);
    bool fill();
    Status fail(std::int64_t line, std::size_t column, std::string message);
    std::string too_long() const;

    ReadFn read_;
    ReaderLimits limits_;
    std::vector<char> buf_;
    std::size_t pos_ = 0;  // start of the next record in buf_
    std::size_t len_ = 0;  // bytes held in buf_
    bool eof_ = false;
    bool started_ = false;
    bool bom_ = false;
    bool failed_ = false;
    bool row_error_ = false;
    std::int64_t line_ = 1;  // line on which buf_[pos_] lies
    std::uint64_t consumed_ = 0;  // bytes of the input before buf_[0]
    std::size_t handed_ = 0;      // buf_[0 .. handed_) went to seen_
    std::function<void(std::string_view)> seen_;
    Error error_;
};

// A reader over bytes held in memory (tests and fuzzers).
RecordReader reader_over(std::string_view bytes, ReaderLimits limits = {});

// What a cell of the kept column holds.
enum class Cell { number, missing, invalid, out_of_range };

// Reads a cell: surrounding spaces and tabs are ignored, a leading '+' is
// allowed, and the rest must be a whole decimal number (from_chars, rounded
// to nearest float, ties to even) that is finite in single precision: a
// number below the smallest float rounds to a subnormal or a signed zero,
// one beyond the largest is out_of_range.  Empty cells and
// NA, N/A, #N/A, NaN, null (in any letter case) are missing values.
Cell parse_cell(std::string_view text, float &value);

// What to do with a missing value in the kept column.
enum class Missing {
    error,     // stop with an error naming the line (the default)
    previous,  // repeat the last number; an error before the first number
    nan,       // pass NaN to the filters (every later recursive output is NaN)
};

// Which column holds the rows' dates, whose order is checked: the first
// column when its first data cell is a date (dates.h; YYYYMMDD only when
// the column's name holds "date" or "time" in any letter case, as a
// number may look like one), the column named `date_column` (every cell
// of which must be a date), or none.
enum class DateCheck { first_column, named, none };

struct ColumnRequest {
    std::string name = "Close";
    std::vector<std::string> more;  // further columns, for read_columns
    Missing missing = Missing::error;
    DateCheck dates = DateCheck::first_column;
    std::string date_column;  // with DateCheck::named
    // The rows run newest first: the dates may not rise (equal dates may
    // follow each other), and --missing previous leaves a missing cell as
    // NaN for the caller, who fills it from the row after it (the one
    // before it in time).
    bool newest_first = false;
};

// The kept column of a whole input and what is needed to reproduce it.
struct Column {
    std::vector<float> values;    // one per data row, in order
    std::size_t index = 0;        // the column's position, from 0
    std::size_t fields = 0;       // fields in the header, and in every row
    LineEnd header_end = LineEnd::none;
};

// The header of an input and the places of the kept columns in it.
struct Header {
    std::vector<std::size_t> index;  // each kept column's position (name, then more), from 0
    std::size_t fields = 0;          // fields in the header, and in every row
    LineEnd end = LineEnd::none;
    std::int64_t line = 0;           // the line it starts on
    // The date column's position, from 0, if one is to be checked; with
    // DateCheck::first_column, whether its name allows YYYYMMDD.
    std::optional<std::size_t> date_index;
    std::string date_name;  // its name, for messages
    bool compact_dates = false;
};

// Reads the first record, the header, into `record` (left there for the
// caller to copy): it must hold `request.name` and each of `request.more`
// exactly once, after unquoting, and so `request.date_column` when named.  A missing name's message lists the
// header's first names (at most 20, or about 400 bytes) and how many more,
// and names a field that differs only in letter case ("did you mean") or a
// header of one field that holds ';' or tabs.  A header this dialect
// cannot have read as meant is refused, naming why: one that starts with
// a UTF-16 byte-order mark or holds NUL bytes, or a CR in an unquoted field
// (line ends of CR alone).
std::optional<Error> read_header(RecordReader &reader, const ColumnRequest &request,
                                 Record &record, Header &header);

struct Columns;

// Where the check of the dates' order stands, after the rows read so far:
// what a resumed run restores.
struct DateOrder {
    enum class State { undecided = 0, on = 1, off = 2 };  // as checkpoints keep them
    State state = State::undecided;  // decided on the first data row
    bool stepped = false;            // two dates differed (the order has shown itself)
    std::string last;                // the last row's date cell, as written
    std::int64_t line = 0;           // and its line
};

// The kept cells of the data rows, one row at a time, as numbers: the row
// must have as many fields as the header, and each kept cell must be a
// number (parse_cell) or a missing value, handled as request.missing says.
// First, the date column's cell (when there is one) must be a date no
// older than the last row's (no newer with request.newest_first); the
// message for one that is names both lines and, while no two dates have
// differed, the other order's option.
class CellReader {
public:
    CellReader(const ColumnRequest &request, const Header &header);

    const DateOrder &date_order() const { return dates_; }
    // Sets the check back to where it stood; false if `order` cannot be
    // one of its states (a date that does not read as one).
    bool restore_date_order(const DateOrder &order);

    // What --missing previous repeats: each column's last value, once a
    // row has given them all.  restore() sets it back (a resumed run).
    bool have_previous() const { return have_previous_; }
    const std::vector<float> &previous() const { return previous_; }
    void restore(bool have, const std::vector<float> &previous)
    {
        have_previous_ = have;
        previous_ = previous;
    }

    // Reads the kept cells of `row` into values[0 .. header.index.size()),
    // in the order of the names, so an error names the first bad cell in
    // that order.  An error ends the series: the reader is not used after.
    std::optional<Error> read(const Record &row, float *values);

private:
    // read(), handing each value to sink(k, value): read_columns appends
    // them to its columns with it, at the speed of a loop of its own.
    template <class Sink>
    std::optional<Error> read_cells(const Record &row, Sink &&sink);
    std::optional<Error> check_date(const Record &row);
    friend std::optional<Error> read_columns(RecordReader &, const ColumnRequest &, Columns &);
    friend std::optional<Error> check_columns(
        RecordReader &, const ColumnRequest &, Header &, std::size_t &,
        const std::function<void(const Record &, const float *)> &);

    Missing missing_;
    std::vector<std::size_t> index_;
    std::size_t fields_;
    std::vector<std::string> where_;  // " (Close)": the column named in messages
    std::vector<float> previous_;     // the last row's values
    bool have_previous_ = false;      // all columns get their first numbers on one row
    std::string scratch_;
    bool fill_later_;                 // --missing previous, newest first: NaN for the caller
    // The date column: its position (or none), how it was chosen, and the
    // last date read.
    std::optional<std::size_t> date_index_;
    bool date_named_;
    bool compact_dates_;
    bool newest_first_;
    std::string date_where_;  // " (Date)"
    DateOrder dates_;
    DateKey last_date_;
};

// The error for a header followed by no data row.
Error no_data_rows(const Header &header);

// Reads the header and every data row: the header must hold `name` exactly
// once (after unquoting; `more` is not read), every row must have as many fields as the header,
// and the column's cells must be numbers (or missing values handled as
// asked).  At least one data row, at most INT32_MAX (the filters' count).
std::optional<Error> read_column(RecordReader &reader, const ColumnRequest &request,
                                 Column &column);

// Several kept columns of a whole input: those of read_column, one per name.
struct Columns {
    std::vector<std::vector<float>> values;  // per column (name, then more), one per data row
    std::vector<std::size_t> index;          // each column's position, from 0
    std::size_t fields = 0;
    LineEnd header_end = LineEnd::none;
};

// As read_column, for the columns `name`, then each of `more`: every name
// must appear once in the header; the cells of each row are read in that
// order, so an error names the first bad cell of the first bad row in it.
std::optional<Error> read_columns(RecordReader &reader, const ColumnRequest &request,
                                  Columns &columns);

// As read_columns, keeping nothing but the header and the count of data
// rows: every row checked, with the same errors, in constant memory.
// `row`, when given, is handed each row and its kept values, in order.
std::optional<Error> check_columns(
    RecordReader &reader, const ColumnRequest &request, Header &header, std::size_t &rows,
    const std::function<void(const Record &row, const float *values)> &row = {});

// Quotes a header name for CSV when it needs it (a comma, quote, CR, LF, or
// a space at either end).
std::string quote_field(std::string_view text);

}  // namespace veltrane::csv

#endif
