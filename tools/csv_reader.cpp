/*
 * Reads CSV from a byte source in three layers. RecordReader keeps a growing buffer, cuts it into
 * records and counts lines; read_header matches the requested names against the first record;
 * CellReader turns each later row into floats and checks the order of its dates. read_columns and
 * check_columns run all three over a whole input and differ in whether the values are kept. Errors
 * travel up as an Error with line and column. Records are views into the reader's buffer, so a
 * record is good only until the next call of next.
 */
#include "csv_reader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "text.h"
#include "underflow.h"

namespace veltrane::csv {

// The returned view points into the record, or into scratch when doubled quotes had to be undone.
// It lasts until the reader moves on or scratch is used again, so a caller that keeps the text
// must copy it.
std::string_view Record::text(std::size_t i, std::string &scratch) const
{
    const Field &f = fields[i];
    std::string_view s = raw.substr(f.begin, f.end - f.begin);
    if (!f.quoted)
        return s;
    s = s.substr(1, s.size() - 2);
    if (!f.escaped)
        return s;
    scratch.clear();
    for (std::size_t k = 0; k < s.size(); ++k) {
        // The first quote of a pair is copied and the second stepped over: a""b comes out as a"b.
        // parse has seen to it that the quotes inside come in pairs.
        scratch.push_back(s[k]);
        if (s[k] == '"')
            ++k;  // the second quote of a pair
    }
    return scratch;
}

RecordReader::RecordReader(ReadFn read, ReaderLimits limits)
    : read_(std::move(read)), limits_(limits)
{
    // At least 4 bytes, whatever the chunk, so that the 3 bytes of a byte-order mark fit and
    // doubling the size makes it grow.
    buf_.resize(std::max<std::size_t>(limits_.chunk, 4));
}

// The callback owns a view that shrinks with each call and returns 0 once it is used up, which
// fill takes as the end of the input. The bytes themselves are not copied and must outlive the
// reader.
RecordReader reader_over(std::string_view bytes, ReaderLimits limits)
{
    return RecordReader(
        [bytes](char *buffer, std::size_t size) mutable -> std::ptrdiff_t {
            const std::size_t n = std::min(size, bytes.size());
            if (n > 0)  // an empty view may have no data at all (nullptr)
                std::memcpy(buffer, bytes.data(), n);
            bytes.remove_prefix(n);
            return static_cast<std::ptrdiff_t>(n);
        },
        limits);
}

// Ends the reader for good: with failed_ set, next returns an error at once on each later call.
// Column 0 stands for an error that belongs to no single field.
RecordReader::Status RecordReader::fail(std::int64_t line, std::size_t column,
                                        std::string message)
{
    failed_ = true;
    error_ = Error{line, column, std::move(message)};
    return Status::error;
}

// Moves the unread bytes to the front, grows the buffer if they fill it,
// and reads once more.  Returns false on a read error.
bool RecordReader::fill()
{
    if (pos_ > 0) {
        // The consumed bytes are about to be overwritten, so seen_ must get them first. The move
        // also ends the life of views into the buffer, such as an earlier record's raw.
        flush_seen();
        std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
        len_ -= pos_;
        consumed_ += pos_;
        pos_ = 0;
        handed_ = 0;
    }
    // Still full after the move means that one record fills the whole buffer. With a chunk of 100
    // and a max_record of 1000 it grows 100, 200, 400, 800, 1100; next gives up on a record before
    // it could need more.
    if (len_ == buf_.size())
        buf_.resize(std::min(buf_.size() * 2, limits_.max_record + limits_.chunk));
    const std::size_t room = std::min(buf_.size() - len_, limits_.chunk);
    std::ptrdiff_t n;
    do {
        n = read_(buf_.data() + len_, room);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return false;
    if (n == 0)
        eof_ = true;
    len_ += static_cast<std::size_t>(n);
    return true;
}

// Hands seen_ the bytes between handed_ and pos_, so that each consumed byte is passed on once and
// in order. handed_ moves on even without a callback.
void RecordReader::flush_seen()
{
    if (seen_ && pos_ > handed_)
        seen_(std::string_view(buf_.data() + handed_, pos_ - handed_));
    handed_ = std::max(handed_, pos_);
}

// Moves forward to byte `to` of the input without parsing; going back is refused. Skipped bytes
// pass through fill like consumed ones, so seen_ gets them too. Lines are not counted on the way,
// so the caller gives the line number.
bool RecordReader::skip_to(std::uint64_t to, std::int64_t line)
{
    if (to < offset())
        return false;
    while (consumed_ + len_ < to) {
        if (failed_)
            return false;
        if (eof_) {
            fail(line_, 0, "the input ends before the point to resume from");
            return false;
        }
        // Marks the whole buffer consumed, so that fill drops it. With 100 bytes buffered at a
        // time and to = 250, two rounds leave consumed_ at 200, and pos_ becomes 50.
        pos_ = len_;
        if (!fill()) {
            fail(line_, 0, std::string("read error: ") + std::strerror(errno));
            return false;
        }
    }
    pos_ = static_cast<std::size_t>(to - consumed_);
    line_ = line;
    return true;
}

// Parses one record starting at pos_, if the buffer holds all of it.
RecordReader::Parse RecordReader::parse(Record &record)
{
    // On need_more pos_ and line_ stay as they are, and the next call starts over at the same
    // record with more bytes, perhaps at another address. Nothing found in an unfinished record
    // may be kept between calls.
    const char *const begin = buf_.data() + pos_;
    const char *const end = buf_.data() + len_;
    const char *p = begin;
    std::int64_t newlines = 0;  // inside quoted fields
    record.fields.clear();

    // The common case, a line without quotes, in one scan of the line.
    const char *nl = static_cast<const char *>(
        std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    // Without an LF the line may go on in the next chunk. At the end of the input the rest counts
    // as the last line.
    if (!nl && !eof_)
        return Parse::need_more;
    const char *const line_end = nl ? nl : end;
    const char *content_end = line_end;
    if (content_end > p && content_end[-1] == '\r')
        --content_end;  // CR before LF, or at the end of the input
    bool quotes = false;
    std::size_t field_begin = 0;
    for (const char *q = p; q < content_end; ++q) {
        if (*q == ',') {
            Field &f = record.fields.emplace_back();  // built in place: no copy
            f.begin = field_begin;
            f.end = static_cast<std::size_t>(q - begin);
            field_begin = f.end + 1;
        } else if (*q == '"') {
            // Any quote sends the line to the slow loop, even one in the middle of a field such as
            // 5"x, which that loop then keeps as plain text.
            quotes = true;
            break;
        }
    }
    if (!quotes) {
        Field &f = record.fields.emplace_back();
        f.begin = field_begin;
        f.end = static_cast<std::size_t>(content_end - begin);
        record.raw = std::string_view(begin, f.end);
        record.line = line_;
        record.end = !nl ? LineEnd::none : content_end < nl ? LineEnd::crlf : LineEnd::lf;
        line_ += nl ? 1 : 0;
        pos_ = static_cast<std::size_t>(line_end - buf_.data()) + (nl ? 1 : 0);
        return Parse::complete;
    }
    record.fields.clear();

    // A line with quotes: field by field.
    for (;;) {
        Field f;
        f.begin = static_cast<std::size_t>(p - begin);
        const char *stop = nullptr;  // where the field's separator or line end is
        if (p < end && *p == '"') {
            f.quoted = true;
            const std::int64_t field_line = line_ + newlines;
            ++p;
            for (;;) {
                // With quotes_within_line the quote is looked for up to
                // the line end only: beyond it, the field is left open.
                const char *const lf = limits_.quotes_within_line
                    ? static_cast<const char *>(
                          std::memchr(p, '\n', static_cast<std::size_t>(end - p)))
                    : nullptr;
                const char *q = static_cast<const char *>(
                    std::memchr(p, '"', static_cast<std::size_t>((lf ? lf : end) - p)));
                if (!q && lf) {
                    error_ = Error{field_line, record.fields.size() + 1,
                                   "quoted field not closed at the end of its line (with "
                                   "--follow a quoted field may not hold a line break)"};
                    // row_error_ is set without failed_: the reader steps over this line, and the
                    // following call of next goes on with the one after. newlines is still 0 here,
                    // so one line is added.
                    row_error_ = true;
                    line_ += 1;
                    pos_ = static_cast<std::size_t>(lf + 1 - buf_.data());
                    return Parse::failed;
                }
                if (!q) {
                    if (!eof_)
                        return Parse::need_more;
                    fail(field_line, record.fields.size() + 1,
                         "quoted field is never closed");
                    return Parse::failed;
                }
                newlines += std::count(p, q, '\n');
                if (q + 1 == end && !eof_)
                    return Parse::need_more;  // a doubled quote, or the close?
                if (q + 1 < end && q[1] == '"') {
                    f.escaped = true;
                    p = q + 2;
                    continue;
                }
                p = q + 1;
                break;
            }
            if (p == end && !eof_)
                return Parse::need_more;
            if (p < end && *p != ',' && *p != '\n') {
                // A CR at the end of the buffer may have its LF in the next chunk, so it can't be
                // judged yet.
                if (*p == '\r' && p + 1 == end && !eof_)
                    return Parse::need_more;
                if (!(*p == '\r' && (p + 1 == end || p[1] == '\n'))) {
                    fail(line_ + newlines, record.fields.size() + 1,
                         "text after the closing quote of a quoted field");
                    return Parse::failed;
                }
            }
            // stop goes behind the CR, onto the LF, so that the shared code below finds the CR at
            // stop[-1], as for an unquoted field.
            stop = p < end && *p == '\r' ? p + 1 : p;
        } else {
            while (p < end && *p != ',' && *p != '\n')
                ++p;
            if (p == end && !eof_)
                return Parse::need_more;
            stop = p;
        }
        // A CR right before the LF (or before the end of the input) belongs
        // to the line end, not to the field.
        const bool lf = stop < end && *stop == '\n';
        const bool crlf = (lf || stop == end) && stop > begin + f.begin && stop[-1] == '\r';
        f.end = static_cast<std::size_t>(stop - begin) - (crlf ? 1 : 0);
        record.fields.push_back(f);
        if (stop < end && *stop == ',') {
            p = stop + 1;
            continue;
        }
        // The record ends here: at a line end, or at the end of the input.
        record.raw = std::string_view(begin, f.end);
        record.line = line_;
        record.end = lf ? (crlf ? LineEnd::crlf : LineEnd::lf) : LineEnd::none;
        line_ += newlines + (lf ? 1 : 0);
        pos_ = static_cast<std::size_t>(stop - buf_.data()) + (lf ? 1 : 0);
        return Parse::complete;
    }
}

// The message for a record that outgrows max_record before its end is
// found: it names the quoted field still open, if there is one, since a
// quote that is never closed is the usual cause.
std::string RecordReader::too_long() const
{
    std::string message = "record longer than " + std::to_string(limits_.max_record) + " bytes";
    const char *p = buf_.data() + pos_;
    const char *const end = buf_.data() + len_;
    std::int64_t line = line_;
    std::size_t column = 1;
    while (p < end) {
        if (*p == '"') {  // a quoted field: find its closing quote
            const std::int64_t field_line = line;
            const std::size_t field_column = column;
            // p starts behind the opening quote. After a doubled quote it stands on the first of
            // the two, and += 2 steps over both.
            for (++p;; p += 2) {
                const char *q = static_cast<const char *>(
                    std::memchr(p, '"', static_cast<std::size_t>(end - p)));
                line += std::count(p, q ? q : end, '\n');
                if (!q)
                    return message + ": the quoted field that starts on line " +
                           std::to_string(field_line) + ", column " +
                           std::to_string(field_column) +
                           " is still open (a quote that is never closed?)";
                p = q;
                if (p + 1 == end || p[1] != '"')
                    break;  // the closing quote, not a doubled one
            }
            ++p;
        }
        while (p < end && *p != ',' && *p != '\n')
            ++p;
        if (p < end && *p == '\n')
            break;  // a line end outside quotes: the record ended (not reached)
        if (p < end) {
            ++p;
            ++column;
        }
    }
    return message;
}

// Loops until it has a record, the end or an error: fill adds bytes whenever parse asks for more,
// and blank lines are passed over but still counted in line_.
RecordReader::Status RecordReader::next(Record &record)
{
    if (failed_)
        return Status::error;
    row_error_ = false;
    for (;;) {
        if (!started_) {
            // The byte-order mark can only be judged on the first 3 bytes.
            while (len_ < 3 && !eof_)
                if (!fill())
                    return fail(line_, 0, std::string("read error: ") + std::strerror(errno));
            started_ = true;
            if (len_ >= 3 && std::memcmp(buf_.data(), "\xEF\xBB\xBF", 3) == 0) {
                bom_ = true;
                pos_ = 3;
            }
        }
        if (pos_ == len_ && eof_)
            return Status::end;
        const Parse r = pos_ == len_ ? Parse::need_more : parse(record);
        if (r == Parse::failed)
            return Status::error;
        if (r == Parse::need_more) {
            // Tested before fill, which keeps the buffer from growing past max_record plus one
            // chunk.
            if (len_ - pos_ > limits_.max_record)
                return fail(line_, 0, too_long());
            if (!fill())
                return fail(line_, 0, std::string("read error: ") + std::strerror(errno));
            continue;
        }
        // The buffer can hold up to a chunk more than max_record, so a record may be complete and
        // still too long.
        if (record.raw.size() > limits_.max_record)
            return fail(record.line, 0,
                        "record longer than " + std::to_string(limits_.max_record) + " bytes");
        // A line of CR CR LF leaves raw as a single CR, which counts as blank too.
        if (record.raw.empty() || record.raw == "\r")
            continue;  // a blank line
        return Status::record;
    }
}

namespace {

// Folds ASCII letters by hand, so the result doesn't depend on the locale; other bytes, such as
// those of UTF-8 letters, must match exactly.
bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string shown(std::string_view text) { return text::quoted(text); }

// A header that this reader cannot have read as the writer meant: a UTF-16
// file (its byte-order mark, FF FE or FE FF, is still in the first field;
// without one, its ASCII letters come with NUL bytes), or lines ended by CR
// alone, which leave the whole file on one line (a CR in an unquoted field;
// quoted fields may hold any line end).
std::optional<Error> unreadable(const Record &header)
{
    const std::string_view raw = header.raw;
    if (raw.substr(0, 2) == "\xFF\xFE" || raw.substr(0, 2) == "\xFE\xFF")
        return Error{header.line, 0,
                     "the input is UTF-16 (it starts with a UTF-16 byte-order mark): "
                     "save it as UTF-8 or ASCII"};
    if (raw.find('\0') != std::string_view::npos)
        return Error{header.line, 0,
                     "the header holds NUL bytes (UTF-16 without a byte-order mark?): "
                     "save the input as UTF-8 or ASCII"};
    for (std::size_t i = 0; i < header.fields.size(); ++i) {
        const Field &f = header.fields[i];
        if (!f.quoted && raw.substr(f.begin, f.end - f.begin).find('\r') != std::string_view::npos)
            return Error{header.line, i + 1,
                         "the header holds a CR that ends no line: this input's lines seem "
                         "to end with CR alone, and they must end with LF or CRLF"};
    }
    return std::nullopt;
}

// Why a header may lack a name that is there in the writer's eyes: a field
// that differs only in letter case (" (did you mean ...?)"), or a single
// field holding ';' or tabs, the separators of other dialects ("; ..."
// after the header's names).
std::string case_hint(const Record &header, std::string_view name, std::string &scratch)
{
    for (std::size_t i = 0; i < header.fields.size(); ++i) {
        const std::string_view field = header.text(i, scratch);
        if (equal_ignoring_case(field, name))
            return " (did you mean " + shown(field) + "?)";
    }
    return {};
}

std::string separator_hint(const Record &header, std::string &scratch)
{
    // With two or more fields the commas did separate something, so a wrong separator isn't the
    // likely cause.
    if (header.fields.size() != 1)
        return {};
    const std::string_view field = header.text(0, scratch);
    const char *const holds = field.find(';') != std::string_view::npos    ? "';'"
                              : field.find('\t') != std::string_view::npos ? "tabs"
                                                                           : nullptr;
    if (!holds)
        return {};
    return std::string("; that is one field, holding ") + holds +
           " but no comma: fields must be separated by commas";
}

}  // namespace

Cell parse_cell(std::string_view text, float &value)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    // from_chars takes no leading plus, so it is cut off here. "+-5" keeps its plus and is refused
    // instead of being read as -5; a lone "+" stays too and ends as invalid.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+')
        text.remove_prefix(1);
    float v = 0.0f;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v,
                                           std::chars_format::general);
    // from_chars stops at the first byte it can't use: "12abc" gives 12 with ptr on the a, so
    // whole is false and the cell is invalid.
    const bool whole = ptr == text.data() + text.size();
    // from_chars also reads "nan" and "inf" as numbers. isfinite sends both on to the token list,
    // where nan is found and counts as missing, while inf isn't and ends as invalid.
    if (ec == std::errc() && whole && std::isfinite(v)) {
        value = v;
        return Cell::number;
    }
    if (ec == std::errc::result_out_of_range && whole) {
        // Below the smallest float: the nearest float (a subnormal or a
        // signed zero).  Beyond the largest: an error.
        if (round_below_float_range(text, v)) {
            value = v;
            return Cell::number;
        }
        return Cell::out_of_range;
    }
    for (const std::string_view token : {"", "NA", "N/A", "#N/A", "NaN", "null"})
        if (equal_ignoring_case(text, token))
            return Cell::missing;
    return Cell::invalid;
}

// Reads one column through read_columns by dropping the extra names. values[0] and index[0] exist
// on success, since request.name is looked for in every request. On an error column stays reset.
std::optional<Error> read_column(RecordReader &reader, const ColumnRequest &request,
                                 Column &column)
{
    column = Column{};
    ColumnRequest one = request;
    one.more.clear();
    Columns columns;
    if (auto e = read_columns(reader, one, columns))
        return e;
    column.values = std::move(columns.values[0]);
    column.index = columns.index[0];
    column.fields = columns.fields;
    column.header_end = columns.header_end;
    return std::nullopt;
}

// Takes the first record as the header and fills in the positions of the requested names, in the
// order of the request: name first, then more. On success record still holds the header row; on an
// error header stays at its defaults.
std::optional<Error> read_header(RecordReader &reader, const ColumnRequest &request,
                                 Record &record, Header &header)
{
    header = Header{};
    switch (reader.next(record)) {
    case RecordReader::Status::error:
        return reader.error();
    case RecordReader::Status::end:
        return Error{0, 0, "no header row: the input is empty"};
    case RecordReader::Status::record:
        break;
    }
    if (auto e = unreadable(record))
        return e;
    std::vector<const std::string *> names{&request.name};
    for (const std::string &name : request.more)
        names.push_back(&name);
    // The date column is looked for last, and kept apart from the others.
    const bool named_dates = request.dates == DateCheck::named;
    if (named_dates)
        names.push_back(&request.date_column);
    std::string scratch;
    std::vector<std::optional<std::size_t>> found(names.size());
    // The header's names for a "no such column" message: the first few,
    // then how many more (a header may have millions of fields).
    constexpr std::size_t kListedNames = 20, kListedBytes = 400;
    std::string listing;
    std::size_t listed = 0;
    // Goes through the whole header even once the names are found, since a requested name that
    // appears again is an error: the column would be ambiguous. A repeated name that was not asked
    // for does no harm.
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
        const std::string_view name = record.text(i, scratch);
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (name != *names[k])
                continue;
            if (found[k] && *found[k] != i)
                return Error{record.line, i + 1,
                             "column " + shown(*names[k]) + " appears twice (columns " +
                                 std::to_string(*found[k] + 1) + " and " +
                                 std::to_string(i + 1) + ")"};
            found[k] = i;
        }
        // Stops at 20 names or once 400 bytes are reached, whichever comes first; listed then
        // tells how many fields are left out. A header of 25 short names ends in "... and 5 more".
        if (listed < kListedNames && listing.size() < kListedBytes) {
            listing += (i ? ", " : "") + shown(name);
            ++listed;
        }
    }
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (found[k])
            continue;
        if (listed < record.fields.size())
            listing += ", ... and " + std::to_string(record.fields.size() - listed) + " more";
        const bool date = named_dates && k + 1 == names.size();
        return Error{record.line, 0,
                     std::string(date ? "no date column " : "no column ") + shown(*names[k]) +
                         " in the header" +
                         case_hint(record, *names[k], scratch) + "; it has " + listing +
                         separator_hint(record, scratch)};
    }
    if (named_dates) {
        // The date column was pushed last, so back() is its position; taking it off leaves found
        // with the value columns alone.
        header.date_index = *found.back();
        header.date_name = request.date_column;
        found.pop_back();
    } else if (request.dates == DateCheck::first_column) {
        header.date_index = 0;
        const std::string_view first = record.text(0, scratch);
        header.date_name = first;
        // Looks for either word anywhere in the first column's name, in any letter case: "Trade
        // Date" or "timestamp" lets check_date accept compact dates in that column.
        for (const std::string_view word : {"date", "time"})
            for (std::size_t i = 0; !header.compact_dates && i + word.size() <= first.size(); ++i)
                header.compact_dates = equal_ignoring_case(first.substr(i, word.size()), word);
    }
    for (const auto &f : found)
        header.index.push_back(*f);
    header.fields = record.fields.size();
    header.end = record.end;
    header.line = record.line;
    return std::nullopt;
}

// The strings in where_ and date_where_ are built once, for error messages, and not per row.
// compact_dates_ is set from date_named_, so date_named_ must be declared before it in the class:
// members are initialized in that order.
CellReader::CellReader(const ColumnRequest &request, const Header &header)
    : missing_(request.missing),
      index_(header.index),
      fields_(header.fields),
      previous_(header.index.size(), 0.0f),
      fill_later_(request.missing == Missing::previous && request.newest_first),
      date_index_(header.date_index),
      date_named_(request.dates == DateCheck::named),
      compact_dates_(date_named_ || header.compact_dates),
      newest_first_(request.newest_first),
      date_where_(" (" + header.date_name + ")")
{
    where_.push_back(" (" + request.name + ")");
    for (const std::string &name : request.more)
        where_.push_back(" (" + name + ")");
    if (!date_index_)
        dates_.state = DateOrder::State::off;
}

// Takes up an order kept from an earlier reader. DateOrder holds the last date as text, so its key
// is parsed again here. A state that needs a date column is refused if there is none, and a
// refusal changes nothing.
bool CellReader::restore_date_order(const DateOrder &order)
{
    DateKey key;
    if (order.state == DateOrder::State::on && !parse_date(order.last, key))
        return false;
    if (order.state != DateOrder::State::off && !date_index_)
        return false;
    dates_ = order;
    last_date_ = key;
    return true;
}

// Compares the row's date with that of the row before, then stores it for the next one. Equal
// dates pass in both directions. An undecided state is settled by the first row checked, and off
// stays off.
std::optional<Error> CellReader::check_date(const Record &row)
{
    if (dates_.state == DateOrder::State::off || *date_index_ >= row.fields.size())
        return std::nullopt;  // no date column, or a short row (read_cells says so)
    const std::size_t column = *date_index_ + 1;
    const std::string_view text = row.text(*date_index_, scratch_);
    DateKey key;
    // A bare run of digits could be an ordinary number, so a compact date counts only where the
    // request or the header's name vouches for it.
    const bool date = parse_date(text, key) && (compact_dates_ || !key.compact);
    if (dates_.state == DateOrder::State::undecided) {
        // The first column is taken for dates only when its first cell
        // is one; a named column must hold one.
        if (!date && !date_named_) {
            dates_.state = DateOrder::State::off;
            return std::nullopt;
        }
        dates_.state = DateOrder::State::on;
    } else if (date) {
        const bool back = newest_first_ ? last_date_ < key : key < last_date_;
        if (back) {
            std::string s = "date " + shown(text) + date_where_ + " is " +
                            (newest_first_ ? "newer" : "older") + " than " +
                            shown(dates_.last) + " on line " + std::to_string(dates_.line);
            // stepped tells two cases apart. Once two dates have differed in the right direction,
            // a step back is a break in the order; before that the whole file seems to run the
            // other way, and the message speaks of --reverse.
            if (dates_.stepped)
                s += std::string(": the rows are not in date order (they ran ") +
                     (newest_first_ ? "newest" : "oldest") + " first up to line " +
                     std::to_string(dates_.line) + ")";
            else if (newest_first_)
                s += ": with --reverse the rows must run newest first, and these start "
                     "oldest first (without --reverse they are read so)";
            else
                s += ": the rows must run oldest first, and these start newest first "
                     "(--reverse reads a file written so)";
            return Error{row.line, column, s};
        }
        dates_.stepped = dates_.stepped || !(key == last_date_);
    }
    if (!date)
        return Error{row.line, column,
                     "not a date" + date_where_ + ": " + shown(text) +
                         (date_named_ ? std::string(" (dates are YYYY-MM-DD, YYYY/MM/DD or "
                                                    "YYYYMMDD, the first two with a time)")
                                      : std::string("; the first cell of the first column is "
                                                    "one, so its order is checked "
                                                    "(--no-date-check checks no dates)"))};
    // Copied, since text points into the reader's buffer or scratch_, and both are reused for
    // later rows.
    dates_.last.assign(text);
    dates_.line = row.line;
    last_date_ = key;
    return std::nullopt;
}

template <class Sink>
std::optional<Error> CellReader::read_cells(const Record &row, Sink &&sink)
{
    // Must come first: the indices were checked against the header alone, so a shorter row would
    // be read out of range below.
    if (row.fields.size() != fields_)
        return Error{row.line, 0,
                     "row has " + std::to_string(row.fields.size()) + " fields, the header has " +
                         std::to_string(fields_)};
    if (dates_.state != DateOrder::State::off)
        if (auto e = check_date(row))
            return e;
    // The members in locals: the compiler cannot tell that writes to the
    // scratch string leave them alone.
    const std::size_t *const indices = index_.data();
    const std::size_t columns = index_.size();
    float *const previous = previous_.data();
    std::string &scratch = scratch_;
    // Values go to sink one by one, in the order of the request, so an error in a later column
    // leaves the earlier ones of that row already handed over.
    for (std::size_t k = 0; k < columns; ++k) {
        const std::size_t index = indices[k];
        const std::string_view text = row.text(index, scratch);
        float v = 0.0f;
        switch (parse_cell(text, v)) {
        case Cell::number:
            break;
        case Cell::invalid:
            return Error{row.line, index + 1, "not a number" + where_[k] + ": " + shown(text)};
        case Cell::out_of_range:
            return Error{row.line, index + 1,
                         "number outside the float range" + where_[k] + ": " + shown(text)};
        case Cell::missing:
            switch (missing_) {
            case Missing::error:
                return Error{row.line, index + 1,
                             "missing value" + where_[k] + ": " + shown(text) +
                                 " (--missing previous repeats the last number, "
                                 "--missing nan passes NaN)"};
            case Missing::previous:
                // With the newest row first, the number to repeat stands on a row still to come,
                // so NaN marks the gap for now.
                if (fill_later_) {
                    v = std::numeric_limits<float>::quiet_NaN();
                    break;
                }
                // previous_ holds real numbers only after one full row, so a gap in the first row
                // has nothing to repeat.
                if (!have_previous_)
                    return Error{row.line, index + 1,
                                 "missing value" + where_[k] + " before the first number"};
                v = previous[k];
                break;
            case Missing::nan:
                v = std::numeric_limits<float>::quiet_NaN();
                break;
            }
            break;
        }
        // Stored for repeated values too, so a run of gaps keeps its number: with --missing
        // previous, 5, NA, NA gives 5, 5, 5.
        previous[k] = v;
        sink(k, v);
    }
    have_previous_ = true;
    return std::nullopt;
}

// values needs room for one float per requested column; after an error it may be filled in part.
std::optional<Error> CellReader::read(const Record &row, float *values)
{
    return read_cells(row, [values](std::size_t k, float v) { values[k] = v; });
}

Error no_data_rows(const Header &header)
{
    return Error{header.line, 0, "no data rows after the header: the series is empty"};
}

namespace {

// The data rows after the header, each handed to row(record) (which
// returns a cell's error), with the limits of read_columns: at least one
// row, at most INT32_MAX.  `rows` counts them.
template <class Row>
std::optional<Error> read_rows(RecordReader &reader, const Header &header, Row &&row,
                               std::size_t &rows)
{
    Record record;
    rows = 0;
    for (;;) {
        const RecordReader::Status s = reader.next(record);
        if (s == RecordReader::Status::error)
            return reader.error();
        if (s == RecordReader::Status::end)
            break;
        // Tested before the row is handled: row 2147483647 is still taken and the one after it is
        // refused, so the count fits an int32_t.
        if (rows == static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            return Error{record.line, 0,
                         "more data rows than the filters take (2147483647)"};
        if (auto e = row(record))
            return e;
        ++rows;
    }
    if (rows == 0)
        return no_data_rows(header);
    return std::nullopt;
}

}  // namespace

// Keeps the values in memory, one vector per column. On success the vectors are equally long,
// since each row appends one value to each; an error partway through a row leaves the earlier
// columns one value longer.
std::optional<Error> read_columns(RecordReader &reader, const ColumnRequest &request,
                                  Columns &columns)
{
    columns = Columns{};
    Record record;
    Header header;
    if (auto e = read_header(reader, request, record, header))
        return e;
    columns.index = header.index;
    columns.fields = header.fields;
    columns.header_end = header.end;
    columns.values.resize(header.index.size());

    CellReader cells(request, header);
    const auto append = [&columns](std::size_t k, float v) { columns.values[k].push_back(v); };
    std::size_t rows = 0;
    return read_rows(
        reader, header, [&](const Record &r) { return cells.read_cells(r, append); }, rows);
}

// Applies the same checks as read_columns without keeping the values. After an error rows still
// tells how many rows had passed. With an empty row function the cells are parsed and dropped.
std::optional<Error> check_columns(
    RecordReader &reader, const ColumnRequest &request, Header &header, std::size_t &rows,
    const std::function<void(const Record &row, const float *values)> &row)
{
    rows = 0;
    Record record;
    if (auto e = read_header(reader, request, record, header))
        return e;
    CellReader cells(request, header);
    if (!row)
        return read_rows(
            reader, header,
            [&cells](const Record &r) { return cells.read_cells(r, [](std::size_t, float) {}); },
            rows);
    // Overwritten by each row: the pointer given to row is good for the length of that call.
    std::vector<float> values(header.index.size());
    return read_rows(
        reader, header,
        [&](const Record &r) -> std::optional<Error> {
            if (auto e = cells.read(r, values.data()))
                return e;
            row(r, values.data());
            return std::nullopt;
        },
        rows);
}

// Leaves text bare unless it holds a separator, a quote or a line break, or has a space at either
// end. Quotes inside are doubled, so a"b becomes "a""b", which Record::text turns back into a"b.
std::string quote_field(std::string_view text)
{
    const bool needs = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!needs)
        return std::string(text);
    std::string s = "\"";
    for (const char c : text) {
        s.push_back(c);
        if (c == '"')
            s.push_back('"');
    }
    s.push_back('"');
    return s;
}

}  // namespace veltrane::csv
