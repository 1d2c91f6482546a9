/*
 * Checks the CSV code from the bytes up: splitting input into records, turning cells into floats
 * and dates, finding columns by their header names, and judging the order of dates. Most tests
 * walk a table of cases; reader_over() wraps a case's input, next() fills a Record from it, and
 * the header, column and cell functions draw on that same reader, so each case starts a new one.
 * The tests that split records run an input once per size in kChunks, because the result must not
 * depend on where a read ends. Errors are compared by line, by column and by message text, which
 * makes the wording of messages part of what is held fixed.
 */
#include "csv_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "text.h"
#include "underflow.h"

namespace {

using veltrane::csv::Cell;
using veltrane::csv::Column;
using veltrane::csv::ColumnRequest;
using veltrane::csv::Error;
using veltrane::csv::LineEnd;
using veltrane::csv::Missing;
using veltrane::csv::Record;
using veltrane::csv::RecordReader;
using veltrane::csv::ReaderLimits;
using veltrane::csv::reader_over;

// A string literal's bytes, NULs included.
template <std::size_t N>
std::string bytes(const char (&s)[N])
{
    // N counts the NUL the compiler appends, so N - 1 drops that one and keeps those written in
    // the literal. A std::string made from the pointer alone would stop at the first NUL: "C\0l\0"
    // would shrink to "C", and the UTF-16 inputs would no longer test anything.
    return std::string(s, N - 1);
}

// Floats are compared by their bits because == cannot tell -0.0f from 0.0f, and the sign of a zero
// result is part of what parse_cell must get right.
std::uint32_t bits(float v)
{
    std::uint32_t b;
    // Copying the bytes is the defined way to see a float's representation; reading it through a
    // pointer to an integer would break the aliasing rules.
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Chunk sizes that put a chunk boundary at every place in the small
// inputs below (inside quotes, between CR and LF, inside the BOM).
constexpr std::size_t kChunks[] = {1, 2, 3, 5, 1 << 20};

// One record as the reader must deliver it. The raw bytes keep their quotes but not the line end,
// while texts holds the fields with the outer quotes removed and doubled quotes made single.
struct Expected {
    std::string raw;
    // The line the record starts on, counted from 1. Blank lines count although they yield no
    // record, and so do line ends inside quotes.
    std::int64_t line;
    // LineEnd::none means the input stopped without an LF. A CR as the very last byte also gives
    // none, yet it is left out of raw: "a,b\r" yields "a,b".
    LineEnd end;
    std::vector<std::string> texts;
};

struct SplitCase {
    const char *what;
    std::string input;
    bool bom;
    std::vector<Expected> records;
};

TEST(RecordReader, SplitsRecordsKeepingTheirBytes)
{
    const SplitCase cases[] = {
        {"LF", "a,b\n1,2\n", false,
         {{"a,b", 1, LineEnd::lf, {"a", "b"}}, {"1,2", 2, LineEnd::lf, {"1", "2"}}}},
        {"CRLF", "a,b\r\n1,2\r\n", false,
         {{"a,b", 1, LineEnd::crlf, {"a", "b"}}, {"1,2", 2, LineEnd::crlf, {"1", "2"}}}},
        {"no final line end", "a\n1", false,
         {{"a", 1, LineEnd::lf, {"a"}}, {"1", 2, LineEnd::none, {"1"}}}},
        {"CR at the very end", "a,b\r", false, {{"a,b", 1, LineEnd::none, {"a", "b"}}}},
        {"quoted comma, quote and line end", "x,\"a,b\"\"c\nd\"\r\n1,\"2\"\n", false,
         {{"x,\"a,b\"\"c\nd\"", 1, LineEnd::crlf, {"x", "a,b\"c\nd"}},
          {"1,\"2\"", 3, LineEnd::lf, {"1", "2"}}}},
        {"quoted field at the end", "\"a\"", false, {{"\"a\"", 1, LineEnd::none, {"a"}}}},
        {"empty quoted and unquoted fields", ",\"\",\n", false,
         {{",\"\",", 1, LineEnd::lf, {"", "", ""}}}},
        {"quote inside an unquoted field is text", "5'10\",x\n", false,
         {{"5'10\",x", 1, LineEnd::lf, {"5'10\"", "x"}}}},
        {"lone CR is text", "a\rb,c\n", false, {{"a\rb,c", 1, LineEnd::lf, {"a\rb", "c"}}}},
        {"blank lines anywhere", "\na\n\n\r\n1\n\n\r\n\n", false,
         {{"a", 2, LineEnd::lf, {"a"}}, {"1", 5, LineEnd::lf, {"1"}}}},
        {"byte-order mark", "\xEF\xBB\xBF\"Date\",Close\n", true,
         {{"\"Date\",Close", 1, LineEnd::lf, {"Date", "Close"}}}},
        {"a lone BOM-like prefix", "\xEF\xBB", false, {{"\xEF\xBB", 1, LineEnd::none, {"\xEF\xBB"}}}},
        {"empty input", "", false, {}},
    };
    for (const SplitCase &c : cases) {
        for (const std::size_t chunk : kChunks) {
            SCOPED_TRACE(std::string(c.what) + ", chunk " + std::to_string(chunk));
            // The second limit, 1 MiB for a record, is far above these inputs, so the chunk size
            // is the only thing that varies between the runs of a case.
            RecordReader reader = reader_over(c.input, ReaderLimits{chunk, 1 << 20});
            // The same Record and scratch string serve all records of a case, so anything left
            // over from an earlier record would show up as a mismatch in a later one.
            Record r;
            std::string scratch;
            for (const Expected &e : c.records) {
                // An ASSERT, since the fields of r mean nothing for the comparisons below unless a
                // record was read.
                ASSERT_EQ(reader.next(r), RecordReader::Status::record) << reader.error().message;
                EXPECT_EQ(r.raw, e.raw);
                EXPECT_EQ(r.line, e.line);
                EXPECT_EQ(r.end, e.end);
                // The count has to match before the loop, which indexes r by the number of
                // expected texts and would otherwise ask for fields that are not there.
                ASSERT_EQ(r.fields.size(), e.texts.size());
                for (std::size_t i = 0; i < e.texts.size(); ++i)
                    EXPECT_EQ(r.text(i, scratch), e.texts[i]) << "field " << i;
            }
            EXPECT_EQ(reader.next(r), RecordReader::Status::end);
            // Whether there was a byte-order mark is known only once three bytes have been seen,
            // which takes three reads with a chunk of 1. The two-byte prefix "\xEF\xBB" must come
            // back as ordinary data and leave bom() false.
            EXPECT_EQ(reader.bom(), c.bom);
        }
    }
}

struct FailCase {
    const char *what;
    std::string input;
    std::int64_t line;
    // The number of the field, counted from 1, not a byte position: in the record 1,"2 the quote
    // is the third byte but the column is 2. It is 0 when the record as a whole is at fault, as
    // when it is too long.
    std::size_t column;
    const char *message;
};

TEST(RecordReader, ReportsWhereASyntaxErrorIs)
{
    const FailCase cases[] = {
        {"quote never closed", "a,b\n1,\"2\n3,4\n", 2, 2, "never closed"},
        {"text after a closing quote", "a\n\"x\"y,1\n", 2, 1, "after the closing quote"},
        {"same, after a quoted line end", "a,b\n1,\"2\n3\"z\n", 3, 2, "after the closing quote"},
        {"record longer than the limit", "a\n0123456789012345678901234567890\n", 2, 0,
         "longer than 16 bytes"},
    };
    for (const FailCase &c : cases) {
        for (const std::size_t chunk : kChunks) {
            SCOPED_TRACE(std::string(c.what) + ", chunk " + std::to_string(chunk));
            // The 16-byte limit is there for the last case, whose record has 31 bytes. The records
            // of the other cases must stay below it, or they would fail for their length before
            // their quote error is found.
            RecordReader reader = reader_over(c.input, ReaderLimits{chunk, 16});
            Record r;
            RecordReader::Status s;
            // Passes over the good records before the fault. The loop also leaves at the end of
            // the input, so a fault that goes unnoticed fails the ASSERT below instead of looping.
            while ((s = reader.next(r)) == RecordReader::Status::record) {
            }
            ASSERT_EQ(s, RecordReader::Status::error);
            EXPECT_EQ(reader.error().line, c.line);
            EXPECT_EQ(reader.error().column, c.column);
            EXPECT_NE(reader.error().message.find(c.message), std::string::npos)
                << reader.error().message;
            EXPECT_EQ(reader.next(r), RecordReader::Status::error);  // it stays failed
        }
    }
}

TEST(RecordReader, HintsAtAnOpenQuoteOnlyWhenThereIsOne)
{
    // Forty digits are well beyond the 16-byte limit set below, so the limit is always reached
    // while the reader is among them, and the text placed before them decides whether a quote is
    // open at that moment.
    const std::string digits(40, '7');
    struct Case {
        const char *what;
        std::string input;
        const char *hint;  // nullptr: the message must not mention a quote
    };
    const Case cases[] = {
        {"no quote", "a\n" + digits + "\n", nullptr},
        {"closed quotes", "a,b\n\"x\"\"y\"," + digits + "\n", nullptr},
        {"a quote inside an unquoted field", "a\nx\"" + digits + "\n", nullptr},
        {"open quote", "a,b\n1,\"" + digits + "\n" + digits + "\n",
         "the quoted field that starts on line 2, column 2 is still open"},
        {"open after a doubled quote", "a\n\"x\"\"" + digits + "\n",
         "starts on line 2, column 1 is still open"},
        {"open on a later line", "a,b\n\"1\n2\",\"" + digits + "\n",
         "starts on line 3, column 2 is still open"},
    };
    for (const Case &c : cases) {
        for (const std::size_t chunk : kChunks) {
            SCOPED_TRACE(std::string(c.what) + ", chunk " + std::to_string(chunk));
            RecordReader reader = reader_over(c.input, ReaderLimits{chunk, 16});
            Record r;
            RecordReader::Status s;
            while ((s = reader.next(r)) == RecordReader::Status::record) {
            }
            ASSERT_EQ(s, RecordReader::Status::error);
            const std::string &m = reader.error().message;
            EXPECT_NE(m.find("record longer than 16 bytes"), std::string::npos) << m;
            // Both branches are needed: a hint given without an open quote would send the user
            // looking for a fault that is not there. GoogleTest's macros are built to stand in an
            // unbraced if and else like this one.
            if (c.hint)
                EXPECT_NE(m.find(c.hint), std::string::npos) << m;
            else
                EXPECT_EQ(m.find("quote"), std::string::npos) << m;
        }
    }
}

TEST(RecordReader, QuotesWithinALineWhenAsked)
{
    // A quote not closed on its line is an error of that record alone:
    // the reader goes on at the next line, as with every chunk size.
    ReaderLimits limits;
    limits.quotes_within_line = true;
    const std::string input = "a,b\n1,\"x\n\"y,z\"\r\n2,\"p\"\"q\",3\n4,\"o\"\"k\n5,6";
    for (const std::size_t chunk : kChunks) {
        SCOPED_TRACE(chunk);
        limits.chunk = chunk;
        RecordReader reader = reader_over(input, limits);
        Record r;
        std::vector<std::string> seen;
        for (;;) {
            const RecordReader::Status s = reader.next(r);
            if (s == RecordReader::Status::end)
                break;
            if (s == RecordReader::Status::error) {
                // row_error() separates an error of one row, after which next() may be called
                // again, from one that ends the reading. The ASSERT also keeps the loop finite: a
                // reader that has failed for good returns error on each call, and the continue
                // below would then never reach the end.
                ASSERT_TRUE(reader.row_error()) << reader.error().message;
                seen.push_back("error " + std::to_string(reader.error().line) + ":" +
                               std::to_string(reader.error().column));
                continue;
            }
            seen.push_back(std::string(r.raw));
        }
        const std::vector<std::string> want = {"a,b", "error 2:2", "\"y,z\"",
                                               "2,\"p\"\"q\",3", "error 5:2", "5,6"};
        EXPECT_EQ(seen, want);
    }
    // Without the limit the same quote spans lines, as in the batch mode.
    RecordReader plain = reader_over("a\n\"x\ny\"\n");
    Record r;
    ASSERT_EQ(plain.next(r), RecordReader::Status::record);
    ASSERT_EQ(plain.next(r), RecordReader::Status::record);
    // The quotes and the line end between them stay in raw; only the LF that ends the record is
    // dropped.
    EXPECT_EQ(r.raw, "\"x\ny\"");
}

TEST(RecordReader, OffsetsAndASkipToWhereAnotherReaderStood)
{
    // offset() and line() after each record; a second reader skips to
    // them and goes on with the same records; watch() hands every
    // consumed byte once, in order.
    const std::string input = "\xEF\xBB\xBFh\r\n\n1\n\"2\"\n\n\n3,\"x\"\"y\"\n4";
    for (const std::size_t chunk : kChunks) {
        SCOPED_TRACE(chunk);
        ReaderLimits limits;
        limits.chunk = chunk;
        RecordReader reader = reader_over(input, limits);
        std::string handed;
        // The watcher only appends, so a byte handed twice, left out or out of order makes the
        // comparison with the start of the input fail.
        reader.watch([&handed](std::string_view b) { handed += b; });
        Record r;
        std::vector<std::pair<std::uint64_t, std::int64_t>> points;
        std::vector<std::string> rows;
        while (reader.next(r) == RecordReader::Status::record) {
            // The comparison is made after flush_seen(), so that is the moment at which the
            // watcher must have been given everything up to offset(). Since it is compared with
            // the input from its first byte, the three bytes of the byte-order mark count in the
            // offset too.
            reader.flush_seen();
            EXPECT_EQ(handed, input.substr(0, reader.offset()));
            points.emplace_back(reader.offset(), reader.line());
            rows.emplace_back(r.raw);
        }
        EXPECT_EQ(points.back().first, input.size());
        // Each stopping point is tried, including two edges: the first lies right after the
        // header, where the second reader already stands, so the skip covers no distance; the last
        // is the end of the input, where no rows are left and the next call must report the end.
        for (std::size_t i = 0; i < points.size(); ++i) {
            RecordReader again = reader_over(input, limits);
            // The header is read before the skip, so the skip starts from a reader that has
            // already consumed its first record, and the target must not lie before that place.
            ASSERT_EQ(again.next(r), RecordReader::Status::record);  // the header
            ASSERT_TRUE(again.skip_to(points[i].first, points[i].second));
            for (std::size_t k = i + 1; k < rows.size(); ++k) {
                ASSERT_EQ(again.next(r), RecordReader::Status::record);
                EXPECT_EQ(r.raw, rows[k]);
            }
            EXPECT_EQ(again.next(r), RecordReader::Status::end);
        }
        // Behind the reader, or beyond the input: refused.
        RecordReader again = reader_over(input, limits);
        ASSERT_EQ(again.next(r), RecordReader::Status::record);
        // The header with its byte-order mark and CRLF takes 6 bytes, so offset 2 is already
        // behind the reader, which only moves forward.
        EXPECT_FALSE(again.skip_to(2, 1));
        RecordReader beyond = reader_over(input, limits);
        ASSERT_EQ(beyond.next(r), RecordReader::Status::record);
        // One byte past the end is enough to be refused. Offset input.size() itself is valid and
        // is used as the last point in the loop above.
        EXPECT_FALSE(beyond.skip_to(input.size() + 1, 9));
        EXPECT_NE(beyond.error().message.find("ends before"), std::string::npos);
    }
}

TEST(RecordReader, ReportsAReadError)
{
    // The source follows the convention of read(2): a negative result means failure, with the
    // reason in errno. The reader must report that as an error and not mistake it for the end of
    // the input.
    RecordReader reader([](char *, std::size_t) -> std::ptrdiff_t {
        errno = EIO;
        return -1;
    });
    Record r;
    EXPECT_EQ(reader.next(r), RecordReader::Status::error);
    EXPECT_NE(reader.error().message.find("read error"), std::string::npos);
}

TEST(ParseCell, ReadsNumbersAndMissingValues)
{
    struct Case {
        const char *text;
        Cell cell;
        float value;  // rounded by the compiler, for Cell::number
    };
    // The two ends of the float range are treated differently. Too large is out_of_range:
    // 3.4028235e38 rounds to the largest float, while 3.4028236e38 lies past the halfway point to
    // the next power of two. Too small is still a number: 1e-50 becomes 0 and keeps its sign.
    // 16777217 is 2^24 + 1, halfway between the floats 16777216 and 16777218, and goes to the even
    // one. Hexadecimal numbers and infinities, which strtof would accept, are invalid here.
    const Case cases[] = {
        {"3.08", Cell::number, 3.08f},
        {" \t3.08 ", Cell::number, 3.08f},
        {"+1.5", Cell::number, 1.5f},
        {"-0", Cell::number, -0.0f},
        {"1e-40", Cell::number, 1e-40f},
        {"3.4028235e38", Cell::number, 3.4028235e38f},
        {"16777217", Cell::number, 16777216.0f},  // ties to even
        {".5", Cell::number, 0.5f},
        {"", Cell::missing, 0},
        {"  ", Cell::missing, 0},
        {"NA", Cell::missing, 0},
        {"n/a", Cell::missing, 0},
        {"#N/A", Cell::missing, 0},
        {"nan", Cell::missing, 0},
        {"NULL", Cell::missing, 0},
        {"abc", Cell::invalid, 0},
        {"1.5x", Cell::invalid, 0},
        {"1,5", Cell::invalid, 0},
        {"0x10", Cell::invalid, 0},
        {"inf", Cell::invalid, 0},
        {"-infinity", Cell::invalid, 0},
        {"+-1", Cell::invalid, 0},
        {"+", Cell::invalid, 0},
        {"1 2", Cell::invalid, 0},
        {"1e39", Cell::out_of_range, 0},
        {"-1e39", Cell::out_of_range, 0},
        {"3.4028236e38", Cell::out_of_range, 0},
        {"1e99999999999999999999", Cell::out_of_range, 0},
        {"1e-50", Cell::number, 0.0f},
        {"-1e-50", Cell::number, -0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // A value that none of the cases produces, so a write to v shows: parse_cell must leave it
        // alone unless it returns Cell::number.
        float v = 42.0f;
        EXPECT_EQ(veltrane::csv::parse_cell(c.text, v), c.cell);
        if (c.cell == Cell::number)
            EXPECT_EQ(bits(v), bits(c.value));
        else
            EXPECT_EQ(v, 42.0f);  // untouched
    }
}

// Decimals at and below the smallest floats, with the bits of the nearest
// float (ties to even).  The bits come from exact rational arithmetic in
// Python, independent of this code:
//   x = Fraction(text); k = x * 2**149 rounded to the nearest integer, ties
//   to even; bits = k (and the sign bit for a '-').
// The midpoints m = (2j+1) * 2^-150 between two floats are given exactly,
// and cut to 25 significant digits (just below m) and with the 25th digit
// raised (just above m): those read as a double give m itself, so only an
// exact comparison with m rounds them correctly.
struct TinyCase {
    const char *text;
    // Below the normal range the bits, sign aside, are the number of steps of 2^-149. For 1e-40
    // that is about 71362.4 steps, rounded to 71362, which is 0x000116c2.
    std::uint32_t bits;
};
// The shorter entries show the same border: 2^-150 is about 7.006e-46, so 7e-46 falls to 0 and
// 7.1e-46 rises to the smallest subnormal. At the top, (2^24 - 1) * 2^-150 is 8388607.5 steps,
// halfway between 0x007fffff and 0x00800000, and the tie goes to the even one, which is the
// smallest normal float. The exponents in the last two entries do not fit a 32-bit integer, so the
// text has to be judged without relying on such a conversion.
const TinyCase kTiny[] = {
    // 2^-150, half the smallest subnormal: ties to even, to +0.
    {"0.000000000000000000000000000000000000000000000700649232162408535461864791644958065640"
     "130970938257885878534141944895541342930300743319094181060791015625", 0x00000000},
    {"7.006492321624085354618647e-46", 0x00000000},
    {"7.006492321624085354618648e-46", 0x00000001},
    // 3 * 2^-150, between the subnormals 1 and 2: ties to even, to 2.
    {"0.000000000000000000000000000000000000000000002101947696487225606385594374934874196920"
     "392912814773657635602425834686624028790902229957282543182373046875", 0x00000002},
    {"2.101947696487225606385594e-45", 0x00000001},
    {"2.101947696487225606385595e-45", 0x00000002},
    // (2^24 - 1) * 2^-150, between the largest subnormal and FLT_MIN.
    {"0.000000000000000000000000000000000000011754942807573642917278829910357665133228589927"
     "589904276829631184250030649651730385585324256680905818939208984375", 0x00800000},
    {"1.175494280757364291727882e-38", 0x007fffff},
    {"1.175494280757364291727883e-38", 0x00800000},
    {"1.4e-45", 0x00000001},
    {"7e-46", 0x00000000},
    {"7.1e-46", 0x00000001},
    {"0.00000000000000000000000000000000000000000000071", 0x00000001},
    {"-1.4e-45", 0x80000001},
    {"-7e-46", 0x80000000},
    {"1e-50", 0x00000000},
    {"-1e-50", 0x80000000},
    {"1e-40", 0x000116c2},
    {"1.1754942e-38", 0x007fffff},
    {"1.17549435e-38", 0x00800000},
    // Far below (Python is not asked: 10^-10^20 is plainly under 2^-150).
    {"1e-99999999999999999999", 0x00000000},
    {"-0.0001e-2147483649", 0x80000000},
};

TEST(ParseCell, RoundsNumbersBelowTheFloatRangeToTheNearestFloat)
{
    for (const TinyCase &c : kTiny) {
        SCOPED_TRACE(c.text);
        float v = 42.0f;
        ASSERT_EQ(veltrane::csv::parse_cell(c.text, v), Cell::number);
        EXPECT_EQ(bits(v), c.bits);
        // The rounding itself, also where from_chars already gives the
        // float and never asks for it.
        v = 42.0f;
        // Called directly, because parse_cell by itself would not show whether this function or
        // the ordinary conversion produced the float. Both must give the same bits for each entry.
        ASSERT_TRUE(veltrane::csv::round_below_float_range(c.text, v));
        EXPECT_EQ(bits(v), c.bits);
    }
    float v = 42.0f;
    // Values it must turn down, leaving v as it was. 2.4e-38 is just above twice the smallest
    // normal float, while that smallest float itself, 1.17549435e-38, is accepted in the table.
    // The negative number shows that the size is judged without the sign.
    for (const char *big : {"1e-10", "2.4e-38", "1e39", "-5"})
        EXPECT_FALSE(veltrane::csv::round_below_float_range(big, v)) << big;
    EXPECT_EQ(v, 42.0f);
}

TEST(ReadColumn, KeepsTheNamedColumn)
{
    RecordReader reader = reader_over(
        "\xEF\xBB\xBF\"Date\",\"Close\",Note\r\n"
        "2024-01-02,3.08,\"a, \"\"quoted\"\"\r\nnote\"\r\n"
        "\r\n"
        "2024-01-03,\" 3.11\",\r\n\r\n\r\n");
    Column column;
    // A default ColumnRequest looks for "Close". The input mixes what must not disturb that: a
    // byte-order mark before a quoted name, a CRLF inside the quoted note, blank lines between and
    // after the rows, and a blank before 3.11 inside its quotes.
    const auto e = veltrane::csv::read_column(reader, ColumnRequest{}, column);
    // The streamed operand is evaluated only when the assertion fails, that is, when e holds an
    // error. This is why e may be dereferenced here although it is normally empty.
    ASSERT_FALSE(e) << e->message;
    // Column::index counts from 0, whereas Error::column counts from 1, so the same column would
    // be reported as 2 in an error.
    EXPECT_EQ(column.index, 1u);
    EXPECT_EQ(column.fields, 3u);
    EXPECT_EQ(column.header_end, LineEnd::crlf);
    ASSERT_EQ(column.values.size(), 2u);
    EXPECT_EQ(bits(column.values[0]), bits(3.08f));
    EXPECT_EQ(bits(column.values[1]), bits(3.11f));
}

TEST(ReadColumn, MissingValuesAsAsked)
{
    const std::string input = "Date,Close\nd1,1\nd2,\nd3,NA\nd4,2\n";
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        Missing missing;
        std::vector<float> values;
    };
    // Both rows d2 and d3 are missing, one empty and one "NA". With Missing::previous the second
    // of them must repeat the 1 as well, so the value carried on is the last number read and not
    // merely the cell above.
    const Case cases[] = {{Missing::previous, {1, 1, 1, 2}}, {Missing::nan, {1, nan, nan, 2}}};
    for (const Case &c : cases) {
        RecordReader reader = reader_over(input);
        Column column;
        ColumnRequest request;
        request.missing = c.missing;
        ASSERT_FALSE(veltrane::csv::read_column(reader, request, column));
        ASSERT_EQ(column.values.size(), c.values.size());
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            // NaN has many bit patterns and is unequal to itself, so only its being a NaN is
            // checked.
            if (std::isnan(c.values[i]))
                EXPECT_TRUE(std::isnan(column.values[i])) << i;
            else
                EXPECT_EQ(bits(column.values[i]), bits(c.values[i])) << i;
        }
    }
}

TEST(ReadColumn, ReportsLineAndColumnOfABadRow)
{
    struct Case {
        std::string input;
        Missing missing;
        std::int64_t line;
        std::size_t column;
        const char *message;
    };
    // Some neighbouring cases differ by little. In a file of one column an empty line is skipped,
    // but a line holding "" is a row with a missing value. Missing::previous has nothing to repeat
    // before the first number and so fails there. Missing::nan stands in for missing cells only:
    // 1e39 and inf are still errors under it.
    const Case cases[] = {
        {"", Missing::error, 0, 0, "empty"},
        {"\n\n", Missing::error, 0, 0, "empty"},
        {"Date,Open\n1,2\n", Missing::error, 1, 0, "no column \"Close\" in the header; it has \"Date\", \"Open\""},
        {"Close,\"Close\"\n1,2\n", Missing::error, 1, 2, "appears twice (columns 1 and 2)"},
        {"Close\n\n", Missing::error, 1, 0, "no data rows"},
        {"Date,Close\nx,1\ny\n", Missing::error, 3, 0, "row has 1 fields, the header has 2"},
        {"Date,Close\nx,1\ny,1,2\n", Missing::error, 3, 0, "row has 3 fields"},
        {"Date,Close\nx,1\ny,abc\n", Missing::error, 3, 2, "not a number (Close): \"abc\""},
        {"Note,Close\n\"a\nb\",x\n", Missing::error, 2, 2, "not a number"},
        {"Close\n1\nNA\n", Missing::error, 3, 1, "missing value (Close): \"NA\""},
        {"Close\n1\n\"\"\n", Missing::error, 3, 1, "missing value"},
        {"Close\nNA\n1\n", Missing::previous, 2, 1, "before the first number"},
        {"Close\n1e39\n", Missing::nan, 2, 1, "outside the float range"},
        {"Close\ninf\n", Missing::nan, 2, 1, "not a number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        RecordReader reader = reader_over(c.input);
        Column column;
        ColumnRequest request;
        request.missing = c.missing;
        const std::optional<Error> e = veltrane::csv::read_column(reader, request, column);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->line, c.line);
        EXPECT_EQ(e->column, c.column);
        EXPECT_NE(e->message.find(c.message), std::string::npos) << e->message;
    }
}

TEST(ReadColumn, ListsABoundedNumberOfHeaderNames)
{
    std::string header = "c0";
    // The header grows to about 1.5 MB in one record, so the default record limit must admit it;
    // otherwise the error would be about the length and not about the missing name.
    for (int i = 1; i < 200000; ++i)
        header += ",c" + std::to_string(i);
    header += "\n";
    RecordReader reader = reader_over(header);
    Column column;
    const std::optional<Error> e = veltrane::csv::read_column(reader, ColumnRequest{}, column);
    ASSERT_TRUE(e);
    EXPECT_LT(e->message.size(), 600u);
    EXPECT_EQ(e->message.find("no column \"Close\" in the header; it has \"c0\", \"c1\", "), 0u)
        << e->message;
    const std::size_t more = e->message.find(", ... and ");
    ASSERT_NE(more, std::string::npos) << e->message;
    // The names listed and the count of the rest add up to the header.
    const std::string listed = e->message.substr(0, more);
    // Each listed name adds two quotation marks, and so does "Close" at the start of the message.
    // With two names listed there are 6 marks, and 6 / 2 - 1 gives 2. This works because the names
    // themselves contain no quotation mark.
    const std::size_t shown = static_cast<std::size_t>(
        std::count(listed.begin(), listed.end(), '"') / 2 - 1);  // less "Close"
    EXPECT_EQ(e->message.substr(more), ", ... and " + std::to_string(200000 - shown) + " more");
}

TEST(ReadHeader, NamesTheCauseOfAnUnreadableHeader)
{
    struct Case {
        std::string input;
        std::vector<std::string> more;  // columns wanted besides Close
        // For lines ending in CR alone, the first field that holds a CR: "Date,Close\r1,2" has it
        // in field 2, "Close\r1\r2" in field 1. The other causes concern the header as a whole and
        // give 0.
        std::size_t column;
        std::string message;  // the whole message
    };
    const std::string utf16 = "the input is UTF-16 (it starts with a UTF-16 byte-order mark): "
                              "save it as UTF-8 or ASCII";
    const std::string cr_alone = "the header holds a CR that ends no line: this input's lines "
                                 "seem to end with CR alone, and they must end with LF or CRLF";
    // With two names that differ from the wanted one only in case, the first in the header is
    // suggested. The hint about separators needs a header without any comma, so "Date,Open;Close"
    // gets none. A CR is refused even where "Close" is found, as the rows would be lost in the
    // header. The literals are split on purpose: a digit after \0 would join the octal escape, and
    // a C after \xFE would join the hexadecimal one.
    const Case cases[] = {
        // A name that differs only in letter case.
        {"Date,close\nd,1\n", {}, 0,
         "no column \"Close\" in the header (did you mean \"close\"?); it has \"Date\", \"close\""},
        {"CLOSE,close\n1,2\n", {}, 0,
         "no column \"Close\" in the header (did you mean \"CLOSE\"?); it has \"CLOSE\", \"close\""},
        {"Close,\"open\"\n1,2\n", {"Open"}, 0,
         "no column \"Open\" in the header (did you mean \"open\"?); it has \"Close\", \"open\""},
        {"Date,Closes\nd,1\n", {}, 0,
         "no column \"Close\" in the header; it has \"Date\", \"Closes\""},
        // Other dialects' separators, in a header of one field.
        {"Date;Open;Close\n1;2;3\n", {}, 0,
         "no column \"Close\" in the header; it has \"Date;Open;Close\"; that is one field, "
         "holding ';' but no comma: fields must be separated by commas"},
        {"Date\tClose\nd\t1\n", {}, 0,
         "no column \"Close\" in the header; it has \"Date\tClose\"; that is one field, "
         "holding tabs but no comma: fields must be separated by commas"},
        {"Date,Open;Close\nd,1\n", {}, 0,
         "no column \"Close\" in the header; it has \"Date\", \"Open;Close\""},
        // Line ends of CR alone, whether or not the name is found.
        {"Date,Close\r1,2\r3,4\r", {}, 2, cr_alone},
        {"Close,Date\r1,2\r", {}, 2, cr_alone},
        {"Close\r1\r2", {}, 1, cr_alone},
        // UTF-16, with or without its byte-order mark.
        {bytes("\xFF\xFE" "C\0l\0o\0s\0e\0\n\0" "1\0\n\0"), {}, 0, utf16},
        {bytes("\xFE\xFF" "\0C\0l\0o\0s\0e\0\n" "\0" "1\0\n"), {}, 0, utf16},
        {bytes("\xEF\xBB\xBF" "\xFF\xFE" "C\0\n\0"), {}, 0, utf16},
        {bytes("C\0l\0o\0s\0e\0\n\0" "1\0\n\0"), {}, 0,
         "the header holds NUL bytes (UTF-16 without a byte-order mark?): save the input as "
         "UTF-8 or ASCII"},
    };
    for (const Case &c : cases) {
        // The inputs contain NUL, CR and bytes that are not UTF-8, so they are made printable
        // before they go into a failure message.
        SCOPED_TRACE(veltrane::text::printable(c.input));
        RecordReader reader = reader_over(c.input);
        ColumnRequest request;
        request.more = c.more;
        Record record;
        veltrane::csv::Header header;
        const std::optional<Error> e = veltrane::csv::read_header(reader, request, record, header);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->line, 1);
        EXPECT_EQ(e->column, c.column);
        // The whole message is compared, not a part of it, so that an extra hint in a case that
        // should have none is noticed.
        EXPECT_EQ(e->message, c.message);
    }

    // What these checks must let through: CRLF line ends, a CR inside a
    // quoted name, a UTF-8 byte-order mark, ';' beside commas.
    for (const std::string input : {"Date,Close\r\nd,1\r\n", "\"a\rb\",Close\nx,1\n",
                                    "\xEF\xBB\xBF" "Close\n1\n", "Note;x,Close\r\ny,1\n"}) {
        SCOPED_TRACE(veltrane::text::printable(input));
        RecordReader reader = reader_over(input);
        Record record;
        veltrane::csv::Header header;
        const auto e = veltrane::csv::read_header(reader, ColumnRequest{}, record, header);
        EXPECT_FALSE(e) << e->message;
    }
}

TEST(ReadColumns, EachNamedColumnInTheOrderGiven)
{
    RecordReader reader = reader_over("Date,Open,Close\nd1,1,5\nd2,NA,6\nd3,3,\n");
    ColumnRequest request;
    request.more = {"Open"};
    request.missing = Missing::previous;
    veltrane::csv::Columns columns;
    const auto e = veltrane::csv::read_columns(reader, request, columns);
    ASSERT_FALSE(e) << e->message;
    // The order is that of the request, "Close" first and then the names in more, not that of the
    // header: Close is at index 2 and Open at index 1.
    EXPECT_EQ(columns.index, (std::vector<std::size_t>{2, 1}));
    EXPECT_EQ(columns.fields, 3u);
    // Each column carries its own last number. Row d2 lacks Open, which repeats 1 while Close goes
    // on to 6; row d3 lacks Close, which repeats 6 while Open goes on to 3.
    EXPECT_EQ(columns.values, (std::vector<std::vector<float>>{{5, 6, 6}, {1, 1, 3}}));

    struct Case {
        std::string input;
        Missing missing;
        std::int64_t line;
        std::size_t column;
        const char *message;
    };
    // The order of the request also decides which error is reported. In the row x,y both cells are
    // bad, and the one named is Close in column 2, although Open stands to its left. In the last
    // case Close already has a number but Open has none, so Missing::previous fails for Open
    // alone.
    const Case cases[] = {
        {"Close,Date\n1,2\n", Missing::error, 1, 0, "no column \"Open\" in the header; it has \"Close\", \"Date\""},
        {"Open,Close,Open\n1,2,3\n", Missing::error, 1, 3, "column \"Open\" appears twice (columns 1 and 3)"},
        {"Open,Close\n1,2\nx,y\n", Missing::error, 3, 2, "not a number (Close): \"y\""},
        {"Open,Close\n1,2\n3,\n", Missing::error, 3, 2, "missing value (Close)"},
        {"Close,Open\n1,2\n3,abc\n", Missing::error, 3, 2, "not a number (Open): \"abc\""},
        {"Close,Open\n1,\n", Missing::previous, 2, 2, "missing value (Open) before the first number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        RecordReader r = reader_over(c.input);
        ColumnRequest two;
        two.more = {"Open"};
        two.missing = c.missing;
        const std::optional<Error> error = veltrane::csv::read_columns(r, two, columns);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->line, c.line);
        EXPECT_EQ(error->column, c.column);
        EXPECT_NE(error->message.find(c.message), std::string::npos) << error->message;
    }
}

// The forms of dates read, and the seconds from 1970-01-01 each stands for
// (from Python's datetime and calendar.timegm), with the fraction as 18
// digits.
TEST(ParseDate, ReadsTheUnmistakableFormsOnly)
{
    struct Good {
        const char *text;
        std::int64_t seconds;
        // In units of 10^-18 of a second: .5 is 500000000000000000. Digits after the 18th are cut
        // off, not rounded, so .1234567890123456789 ends in 678 although a 9 follows.
        std::uint64_t fraction;
        // True for the form without separators, YYYYMMDD, which could equally be a plain number.
        // The check of the first column relies on this difference.
        bool compact;
    };
    // A time without a zone is read as UTC, so it equals the same time with Z. An offset is
    // subtracted: 12:34:56 on 2024-02-29 is 1709164800 + 45296 = 1709210096; with +05:30 it is
    // 19800 less, 1709190296, and with -08 it is 28800 more, 1709238896. Second 60 is accepted and
    // counts as the first second of the next minute.
    const Good good[] = {
        {"1970-01-01", 0, 0, false},
        {"2000-03-01", 951868800, 0, false},
        {"2024/02/29", 1709164800, 0, false},
        {"20240229", 1709164800, 0, true},
        {" \t2024-02-29 ", 1709164800, 0, false},
        {"1900-03-01", -2203891200, 0, false},
        {"1600-02-29", -11670998400, 0, false},
        {"0001-01-01", -62135596800, 0, false},
        {"9999-12-31", 253402214400, 0, false},
        {"2024-02-29T12:34:56", 1709210096, 0, false},
        {"2024-02-29 12:34:56Z", 1709210096, 0, false},
        {"2024-02-29T12:34", 1709210040, 0, false},
        {"2024-02-29T12:34:56+05:30", 1709190296, 0, false},
        {"2024-02-29T12:34:56+0530", 1709190296, 0, false},
        {"2024-02-29T12:34:56-08", 1709238896, 0, false},
        {"2024/02/29 12:34:56.5", 1709210096, 500000000000000000u, false},
        {"2024-02-29T12:34:56.1234567890123456789", 1709210096, 123456789012345678u, false},
        {"2016-12-31T23:59:60Z", 1483228800, 0, false},  // a leap second: 2017-01-01 00:00
    };
    for (const Good &g : good) {
        SCOPED_TRACE(g.text);
        veltrane::csv::DateKey key;
        ASSERT_TRUE(veltrane::csv::parse_date(g.text, key));
        EXPECT_EQ(key.seconds, g.seconds);
        EXPECT_EQ(key.fraction, g.fraction);
        EXPECT_EQ(key.compact, g.compact);
    }
    // Close neighbours of the accepted forms. 01/02/2024 is refused because it may mean January or
    // February. 1900 is divisible by 4 but is no leap year, while 1600 above is one. A zone needs
    // a time before it, a compact date takes no time, and seconds stop at 60. A very long fraction
    // is refused, although one of 19 digits is accepted.
    for (const char *bad :
         {"", "2024", "2024-02", "2024-2-29", "24-02-29", "2023-02-29", "1900-02-29",
          "2024-13-01", "2024-00-10", "2024-04-31", "2024-01-00", "2024-01/02", "2024.01.02",
          "01/02/2024", "02/01/2024", "2024-01-02x", "2024-01-02T", "2024-01-02T24:00",
          "2024-01-02T12:60", "2024-01-02T12:00:61", "2024-01-02T12:00:00.",
          "2024-01-02T12", "2024-01-02T12:00+5", "2024-01-02T12:00+05:", "2024-01-02T12:00Zx",
          "2024-01-02T12:00+24:00", "20240102T1200", "20240102 12:00", "202401021",
          "1000.25", "-2024-01-02", "2024-01-02Z",
          "2024-01-02T12:00:00.00000000000000000000000000000000000000000000000001"}) {
        SCOPED_TRACE(bad);
        veltrane::csv::DateKey key;
        // A value set beforehand, so that a parse that fails halfway and has already stored
        // something is caught.
        key.seconds = 7;
        EXPECT_FALSE(veltrane::csv::parse_date(bad, key));
        EXPECT_EQ(key.seconds, 7);  // left alone
    }
}

// The order of the dates, checked while the rows are read: the first
// column when it holds dates, or the column named; a row older than the
// one before is refused, naming both lines; equal dates pass.
TEST(CheckColumns, DatesMustRunInTheOrderAsked)
{
    using veltrane::csv::DateCheck;
    struct Case {
        const char *what;
        std::string input;
        DateCheck dates;
        // Names the column for DateCheck::named; the cases with the other modes leave it empty.
        const char *date_column;
        bool newest_first;
        std::int64_t line;  // 0: accepted
        std::size_t column;
        const char *message;
    };
    const std::string up = "Date,Close\n2024-01-02,1\n2024-01-03,2\n2024-01-03,3\n2024-01-05,4\n";
    const std::string down = "Date,Close\n2024-01-05,1\n2024-01-03,2\n2024-01-03,3\n2024-01-02,4\n";
    // The wording depends on whether the dates had already moved in the wanted direction. If the
    // first change goes the wrong way, the file is taken to be written in the other order and
    // --reverse is mentioned; ties before it do not count as a move. After a correct step, the
    // rows are called out of date order. For the first column, the first cell decides whether
    // anything is checked, and a compact date there counts only under a name that suggests a date
    // or time. A named column must hold a date from its first row on.
    const Case cases[] = {
        {"ascending, with a tie", up, DateCheck::first_column, "", false, 0, 0, ""},
        {"descending", down, DateCheck::first_column, "", false, 3, 1,
         "date \"2024-01-03\" (Date) is older than \"2024-01-05\" on line 2: the rows must run "
         "oldest first, and these start newest first (--reverse reads a file written so)"},
        {"descending, newest first", down, DateCheck::first_column, "", true, 0, 0, ""},
        {"ascending, newest first", up, DateCheck::first_column, "", true, 3, 1,
         "date \"2024-01-03\" (Date) is newer than \"2024-01-02\" on line 2: with --reverse the "
         "rows must run newest first, and these start oldest first"},
        {"ties first, then back", "Date,Close\n2024-01-02,1\n2024-01-02,2\n2024-01-01,3\n",
         DateCheck::first_column, "", false, 4, 1, "on line 3: the rows must run oldest first"},
        {"both ways", "Date,Close\n2024-01-02,1\n2024-01-04,2\n2024-01-04,2\n2024-01-03,3\n",
         DateCheck::first_column, "", false, 5, 1,
         "date \"2024-01-03\" (Date) is older than \"2024-01-04\" on line 4: the rows are not in "
         "date order (they ran oldest first up to line 4)"},
        {"both ways, newest first", "Date,Close\n2024-01-04,1\n2024-01-03,2\n\n2024-01-05,3\n",
         DateCheck::first_column, "", true, 5, 1,
         "is newer than \"2024-01-03\" on line 3: the rows are not in date order (they ran "
         "newest first up to line 3)"},
        {"times within a day", "Time,Close\n2024-01-02 09:30,1\n2024-01-02 16:00,2\n"
         "2024-01-02T15:59:59.999,3\n", DateCheck::first_column, "", false, 4, 1, "is older"},
        {"zones: 12:00+02:00 is 10:00Z", "Time,Close\n2024-01-02T10:30Z,1\n"
         "2024-01-02T12:00+02:00,2\n", DateCheck::first_column, "", false, 3, 1, "is older"},
        {"not dates: not checked", "Id,Close\n5,1\n3,2\n", DateCheck::first_column, "", false,
         0, 0, ""},
        {"a first cell that is no date: not checked",
         "Date,Close\nn/a,1\n2024-01-03,2\n2024-01-02,3\n", DateCheck::first_column, "", false, 0,
         0, ""},
        {"YYYYMMDD under a name without date or time: a number",
         "Id,Close\n20240105,1\n20240103,2\n", DateCheck::first_column, "", false, 0, 0, ""},
        {"YYYYMMDD under <DATE>", "<DATE>,Close\n20240105,1\n20240103,2\n",
         DateCheck::first_column, "", false, 3, 1,
         "date \"20240103\" (<DATE>) is older than \"20240105\""},
        {"YYYYMMDD under Timestamp", "Timestamp,Close\n20240105,1\n20240103,2\n",
         DateCheck::first_column, "", false, 3, 1, "(Timestamp) is older"},
        {"a later cell that is no date", "Date,Close\n2024-01-02,1\nsoon,2\n",
         DateCheck::first_column, "", false, 3, 1,
         "not a date (Date): \"soon\"; the first cell of the first column is one, so its "
         "order is checked (--no-date-check checks no dates)"},
        {"no check asked", down, DateCheck::none, "", false, 0, 0, ""},
        {"a named column", "Close,When\n1,2024-01-02\n2,2024-01-01\n", DateCheck::named, "When",
         false, 3, 2, "date \"2024-01-01\" (When) is older than \"2024-01-02\" on line 2"},
        {"a named column, quoted, newest first", "Close,\"Trade date\"\n1,20240102\n2,\"20240101\"\n",
         DateCheck::named, "Trade date", true, 0, 0, ""},
        {"the first column when another is named",
         "Date,Close,When\n2024-01-05,1,2024-01-01\n2024-01-03,2,2024-01-02\n",
         DateCheck::named, "When", false, 0, 0, ""},
        {"a named column that is missing", up, DateCheck::named, "When", false, 1, 0,
         "no date column \"When\" in the header; it has \"Date\", \"Close\""},
        {"a named column whose first cell is no date", "Close,When\n1,yesterday\n",
         DateCheck::named, "When", false, 2, 2,
         "not a date (When): \"yesterday\" (dates are YYYY-MM-DD, YYYY/MM/DD or YYYYMMDD"},
        {"a named column with a bad cell later", "Close,When\n1,2024-01-02\n2,2024-02-30\n",
         DateCheck::named, "When", false, 3, 2, "not a date (When): \"2024-02-30\""},
        {"a named column with an empty cell", "Close,When\n1,2024-01-02\n2,\n", DateCheck::named,
         "When", false, 3, 2, "not a date (When): \"\""},
        {"the date before the numbers of its row", "Date,Close\n2024-01-02,1\n2024-01-01,x\n",
         DateCheck::first_column, "", false, 3, 1, "is older"},
        {"a short row: the count of fields first", "Date,Close\n2024-01-02,1\n2024-01-01\n",
         DateCheck::first_column, "", false, 3, 0, "row has 1 fields, the header has 2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ColumnRequest request;
        request.dates = c.dates;
        request.date_column = c.date_column;
        request.newest_first = c.newest_first;
        RecordReader r = reader_over(c.input);
        veltrane::csv::Header header;
        std::size_t rows = 0;
        // Within a row the checks have an order that the last cases hold fixed: first the number
        // of fields, then the date, then the numbers. A row with an older date and a bad number is
        // therefore reported for its date.
        const std::optional<Error> error = veltrane::csv::check_columns(r, request, header, rows);
        if (c.line == 0) {
            EXPECT_FALSE(error) << error->message;
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->line, c.line);
        EXPECT_EQ(error->column, c.column);
        EXPECT_NE(error->message.find(c.message), std::string::npos) << error->message;
    }
}

// Where the check stands is what a resumed run restores: the next row is
// judged against the last date, and a state that cannot be is refused.
TEST(CheckColumns, TheOrderOfDatesIsRestored)
{
    ColumnRequest request;
    RecordReader r = reader_over("Date,Close\n2024-01-05,1\n2024-01-04,2\n");
    Record record;
    veltrane::csv::Header header;
    ASSERT_FALSE(veltrane::csv::read_header(r, request, record, header));
    veltrane::csv::CellReader cells(request, header);
    veltrane::csv::DateOrder order;
    order.state = veltrane::csv::DateOrder::State::on;
    order.last = "2024-01-03";
    order.line = 9;
    ASSERT_TRUE(cells.restore_date_order(order));
    // One slot, for "Close" alone: the request names no further columns, and read() fills one
    // float per column asked for.
    float v[1];
    ASSERT_EQ(r.next(record), RecordReader::Status::record);
    // read() returns an error or nothing, so false means that the row was accepted.
    EXPECT_FALSE(cells.read(record, v));
    EXPECT_EQ(cells.date_order().last, "2024-01-05");
    EXPECT_EQ(cells.date_order().line, 2);
    // The step from the restored 2024-01-03 to 2024-01-05 went in the wanted direction. That is
    // why the next error says the rows are not in date order, and not that the file starts newest
    // first.
    EXPECT_TRUE(cells.date_order().stepped);
    ASSERT_EQ(r.next(record), RecordReader::Status::record);
    const std::optional<Error> e = cells.read(record, v);
    ASSERT_TRUE(e);
    EXPECT_NE(e->message.find("on line 2: the rows are not in date order"), std::string::npos)
        << e->message;

    order.last = "not a date";
    EXPECT_FALSE(cells.restore_date_order(order));
    veltrane::csv::Header none = header;
    // Without a date column there is nothing an active check could apply to. The date is made
    // valid again below, so that the refusal can come only from the missing column; the state off
    // is still accepted, as it needs no column.
    none.date_index.reset();
    veltrane::csv::CellReader without(request, none);
    order.last = "2024-01-03";
    EXPECT_FALSE(without.restore_date_order(order));
    order.state = veltrane::csv::DateOrder::State::off;
    EXPECT_TRUE(without.restore_date_order(order));
}

TEST(QuoteField, QuotesOnlyWhenNeeded)
{
    // Parentheses alone need no quotes. With a comma inside, BandPass(48,10) would be read back as
    // two fields, so it is quoted; a quotation mark in the text is doubled as well, and a leading
    // blank is also reason enough to quote.
    EXPECT_EQ(veltrane::csv::quote_field("Veltrane(20)"), "Veltrane(20)");
    EXPECT_EQ(veltrane::csv::quote_field("BandPass(48,10)"), "\"BandPass(48,10)\"");
    EXPECT_EQ(veltrane::csv::quote_field("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(veltrane::csv::quote_field(" a"), "\" a\"");
}

}  // namespace
