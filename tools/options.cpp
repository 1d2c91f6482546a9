/*
 * Turns the command line into an Options value, or into a text that the caller prints. The CLI11
 * parser takes the raw values first; then come the rules between options, the column names, and
 * last the filter options, walked in command-line order and expanded into one Filter per period or
 * pair. The small parsers return an error message, or nothing on success, and append to lists
 * their callers own; each caller puts its own context in front of the message. The bound
 * kMaxNewColumns is tested at several stages, so that a huge range is refused before it is
 * expanded.
 */
#include "options.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <system_error>

#include <CLI/CLI.hpp>

#include "text.h"

#ifndef VELTRANE_VERSION
// Must stay a string literal: the version flag below joins it to "veltrane " by literal
// concatenation.
#define VELTRANE_VERSION "unknown"
#endif

namespace veltrane::tool {

std::string Filter::name() const
{
    switch (kind) {
    case Kind::veltrane:
        return "Veltrane(" + std::to_string(period) + ")";
    case Kind::super_smoother:
        return "SuperSmoother(" + std::to_string(period) + ")";
    case Kind::high_pass:
        return "HighPass(" + std::to_string(period) + ")";
    case Kind::band_pass:
        return "BandPass(" + std::to_string(period) + "," + std::to_string(period2) + ")";
    }
    // Reached only when kind holds a value outside the four enumerators, since each case above
    // returns.
    return {};
}

std::optional<std::string> parse_period(std::string_view text, std::int32_t &period)
{
    // std::from_chars takes no leading plus sign, so one is stepped over by hand: "+20" is read
    // from the "2". Empty text gives start == end, which from_chars reports as an invalid
    // argument.
    const char *const end = text.data() + text.size();
    const char *const start = !text.empty() && text.front() == '+' ? text.data() + 1
                                                                   : text.data();
    std::int32_t v = 0;
    const auto [ptr, ec] = std::from_chars(start, end, v);
    // On overflow from_chars still moves ptr past all the digits. So ptr == end means the whole
    // text is a number, merely too large; "99999999999x" falls through to the message below
    // instead.
    if (ec == std::errc::result_out_of_range && ptr == end)
        return "period " + text::quoted(text) +
               " is outside the 32-bit range (-2147483648 to 2147483647)";
    // The last test refuses "+-5": with the plus skipped, from_chars would read -5. A lone "+" has
    // already failed through ec, so *start is not read at the end of the text.
    if (ec != std::errc() || ptr != end || (start != text.data() && *start == '-'))
        return "period " + text::quoted(text) + " is not an integer";
    // Written on success only; after an error the caller's value is unchanged.
    period = v;
    return std::nullopt;
}

namespace {

// One item of a period list: P, FIRST:LAST or FIRST:LAST:STEP.
std::optional<std::string> parse_item(std::string_view item, std::vector<std::int32_t> &periods)
{
    // For "5:200:5", first is 5, rest is "200:5" and colon2 is 3, so last is 200 and step 5.
    // Without a second colon, rest.substr(0, npos) is the whole rest and step stays 1. A third
    // colon ends up in the step's text, which parse_period refuses.
    const std::size_t colon = item.find(':');
    std::int32_t first = 0;
    if (colon == std::string_view::npos) {
        if (auto e = parse_period(item, first))
            return e;
        periods.push_back(first);
        return std::nullopt;
    }
    const std::string range = "range " + text::quoted(item);
    const std::string_view rest = item.substr(colon + 1);
    const std::size_t colon2 = rest.find(':');
    std::int32_t last = 0, step = 1;
    // The first failure is kept and the later parts are not read, so the message names the
    // leftmost bad part.
    std::optional<std::string> bad = parse_period(item.substr(0, colon), first);
    if (!bad)
        bad = parse_period(rest.substr(0, colon2), last);
    if (!bad && colon2 != std::string_view::npos) {
        bad = parse_period(rest.substr(colon2 + 1), step);
        // A step of 0 would divide by zero in the count below and keep the loop from ending; a
        // negative one would walk away from last.
        if (!bad && step < 1)
            bad = "the step must be at least 1";
    }
    if (bad)
        return range + ": " + *bad;
    // Equal ends pass and give one period. Past this point last - first is not negative, which the
    // count relies on.
    if (first > last)
        return range + " is empty: its first period is above its last";
    // Taken in 64 bits because the difference of two 32-bit periods can need 33. The division
    // drops a partial step: 5:12:3 gives 7 / 3 + 1 = 3 periods, namely 5, 8 and 11.
    const std::int64_t count = (std::int64_t{last} - first) / step + 1;
    // Compared with the room left after the periods already in the list, before anything is added.
    // Single periods are pushed without this test, so the list may already be above the limit;
    // std::min then makes the room 0 instead of letting the unsigned subtraction wrap.
    if (count > static_cast<std::int64_t>(kMaxNewColumns - std::min(periods.size(),
                                                                     kMaxNewColumns)))
        return range + " holds " + std::to_string(count) + " periods: a run makes at most " +
               std::to_string(kMaxNewColumns) + " new columns";
    // The counter is 64 bits wide so that the step past last cannot overflow when last is
    // 2147483647; the cast is exact, as p is at most last there.
    for (std::int64_t p = first; p <= last; p += step)
        periods.push_back(static_cast<std::int32_t>(p));
    return std::nullopt;
}

}  // namespace

std::optional<std::string> parse_periods(std::string_view text, bool commas,
                                         std::vector<std::int32_t> &periods)
{
    // Runs once per item and leaves through a return. After an error, the periods of the items
    // before the bad one are still in the list, so callers must drop it.
    for (std::size_t start = 0;;) {
        const std::size_t comma = commas ? text.find(',', start) : std::string_view::npos;
        // A trailing comma, as in "10,", leaves start at the end of the text: substr then gives an
        // empty item, and parse_period refuses it as not an integer. With commas false the item is
        // the whole text, and a comma in it is refused the same way.
        const std::string_view item =
            text.substr(start, comma == std::string_view::npos ? comma : comma - start);
        if (auto e = parse_item(item, periods))
            return e;
        if (comma == std::string_view::npos)
            return std::nullopt;
        start = comma + 1;
    }
}

std::optional<std::string> parse_columns(std::string_view text, std::vector<std::string> &names)
{
    // Cleared here, unlike in parse_periods, which appends to what its list holds.
    names.clear();
    csv::RecordReader reader = csv::reader_over(text);
    csv::Record record;
    switch (reader.next(record)) {
    case csv::RecordReader::Status::error:
        return "column names " + text::quoted(text) + ": " + reader.error().message;
    case csv::RecordReader::Status::end:
        return std::string("no column name given");
    case csv::RecordReader::Status::record:
        break;
    }
    std::string scratch;
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
        std::string name(record.text(i, scratch));
        // Names are compared exactly, byte for byte, after the record's quoting is undone. A
        // repeated column would give two sets of new columns under the same names.
        for (const std::string &seen : names)
            if (seen == name)
                return "column " + text::quoted(name) + " is given twice";
        names.push_back(std::move(name));
    }
    // Only the end may follow the first record. A second record, or an error in reading one, means
    // that the text went on after an unquoted line break.
    if (reader.next(record) != csv::RecordReader::Status::end)
        return "column names " + text::quoted(text) +
               " hold a line break outside quotes (quote a name that has one)";
    return std::nullopt;
}

namespace {

// The raw string needs its "help" delimiter: the text holds a closing parenthesis followed by a
// double quote, after Veltrane(20), which would end a plain raw string there.
constexpr const char *kFooter = R"help(Every filter adds one column, named after it and its periods, in the order
given.  Each value is written in the shortest form that reads back as the
same float.  Rows are copied unchanged; lines end with CRLF when the
header's line does, else with LF.

Several periods: --veltrane 10,20,30 adds three columns, --veltrane 5:200:5
one for each of 5, 10, ..., 200 (FIRST:LAST:STEP; FIRST:LAST steps by 1);
lists and ranges mix (5:20,50,100).  --bandpass HP,SS takes a period or a
range on either side and adds every pair (--bandpass 20:60:10,10: HP 20 to
60, SS 10); repeat --bandpass for other pairs.  --column Open,Close filters
each column (names as a CSV record: quote a name holding a comma), the new
columns named after the column and the filter ("Close Veltrane(20)"), all of
the first column's filters first.

Example:
  veltrane --veltrane 20 --supersmoother 10 --highpass 48 --bandpass 48,10 \
      data/daily-ohlcv.csv -o filtered.csv
  tail -n +1 -f prices.csv | veltrane --follow --veltrane 20
  veltrane --reverse --veltrane 20 newest-first.csv

The rows must run oldest first, the order the filters take them in: when
the first column's first cell is a date (YYYY-MM-DD, YYYY/MM/DD, either with
a time, or YYYYMMDD under a name holding "date" or "time"), or the column
that --date-column names holds dates, a date older than the one before it
is an error (equal dates may follow each other; --no-date-check checks
none).  A file written newest first takes --reverse: the rows are filtered
from the last one up, and written in the input's order.

Periods below 1 are refused unless --any-period is given (the library takes
any 32-bit period: 0 gives NaN after the warm-up, a negative period grows
without bound).

With --follow every write ends at a row end, and a quoted field must close
on its line (a row where it does not is reported and skipped).  --state FILE
saves checkpoints; after any stop, the same command with --resume goes on,
the input read again from its start (a pipe must send it again), a regular
-o file cut back to the checkpoint: the bytes of a run never stopped.

Exit status: 0 on success, 2 on any error (nothing is written then; with
--follow, the rows before the bad one stay written).)help";

// A period below 1 is most often a typo; --any-period lets it through.
std::optional<std::string> below_one(const char *which, std::int32_t period)
{
    if (period >= 1)
        return std::nullopt;
    // The callers end `which` with a space, so "smoothing period " and 0 read as "smoothing period
    // 0 is below 1".
    return std::string(which) + std::to_string(period) +
           " is below 1: a period counts bars (--any-period passes it to the library as "
           "it is)";
}

// The message for arguments the parser did not take: the unknown options
// alone when there are any (a file name caught up with one is no fault of
// the user's), else the second input file.
std::string not_expected(const std::vector<std::string> &extras)
{
    std::vector<std::string> unknown;
    // A lone "-" and a dash before a digit, as in "-5", do not count as options. A long option is
    // cut before its "=", so "--foo=3" is shown as "--foo"; a short one keeps two characters, so
    // "-xyz" is shown as "-x".
    for (const std::string &arg : extras)
        if (arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9'))
            unknown.push_back(arg.substr(0, arg.compare(0, 2, "--") == 0 ? arg.find('=') : 2));
    if (unknown.empty())
        return "one input file only, and " +
               text::quoted(extras.empty() ? std::string() : extras.front()) +
               " is a second (give one CSV file, or - for standard input)";
    std::string s = unknown.size() == 1 ? "unknown option " : "unknown options ";
    for (std::size_t i = 0; i < unknown.size(); ++i)
        s += (i ? ", " : "") + unknown[i];
    return s;
}

}  // namespace

Parsed parse_options(int argc, const char *const *argv, Options &options, std::string &text)
{
    // The defaults must be in place before the options are declared: capture_default_str puts the
    // current value of each bound variable in the help text. The parser writes straight into these
    // fields, so after a help or error return they may be partly filled.
    options = Options{};
    CLI::App app{"Filters a column (or several) of a CSV price file with the Veltrane\n"
                 "library's filters and writes the rows with one new column per filter\n"
                 "and column.",
                 "veltrane"};
    app.footer(kFooter);
    app.set_version_flag("--version", "veltrane " VELTRANE_VERSION);
    app.add_option("input", options.input,
                   "CSV file to read, or - for standard input (the default with --follow)")
        ->type_name("FILE");
    app.add_option("-o,--output", options.output,
                   "write here instead of standard output, - for standard output (a file "
                   "is replaced only on success, keeping its mode; a device or FIFO is "
                   "written directly)")
        ->type_name("FILE");
    // Values that need more work than a plain store go into locals like this one and are converted
    // after the parse. CLI11 keeps references to them, so they must live until app.parse has
    // returned.
    std::string columns = "Close";
    app.add_option("-c,--column", columns,
                   "column(s) to filter, by header name; several separated by commas")
        ->type_name("NAME[,NAME...]")
        ->capture_default_str();
    std::string missing = "error";
    app.add_option("--missing", missing,
                   "what an empty or NA cell does: error (stop, naming the line), previous "
                   "(repeat the last number) or nan (pass NaN to the filters)")
        ->check(CLI::IsMember({"error", "previous", "nan"}))
        ->type_name("POLICY")
        ->capture_default_str();
    bool any_period = false;
    app.add_flag("--any-period", any_period,
                 "accept periods below 1 (0 and negative), passed to the library as they are");
    app.add_flag("--follow", options.follow,
                 "write each row as soon as it is read, for a file that grows (tail -n +1 -f "
                 "prices.csv | veltrane --follow ...); a bad row stops the run there and "
                 "the rows before it stay written; -o FILE is then written as it goes");
    app.add_flag("--reverse", options.reverse,
                 "the rows run newest first (as many sites write them): filter them from "
                 "the last one up, and write them in the input's order; the dates must then "
                 "not rise (not with --follow; spools the kept cells and new values in "
                 "$TMPDIR)");
    std::string date_column;
    app.add_option("--date-column", date_column,
                   "the column whose dates are checked to run oldest first (newest first "
                   "with --reverse), each cell a date (default: the first column, if its "
                   "first cell is a date)")
        ->type_name("NAME");
    bool no_date_check = false;
    app.add_flag("--no-date-check", no_date_check,
                 "check no column for dates: the rows are filtered in the order they come");
    app.add_option("--state", options.state,
                   "with --follow: save a checkpoint to FILE (atomically) every --state-every "
                   "rows, every --state-seconds seconds and at the end, for --resume")
        ->type_name("FILE");
    app.add_option("--state-every", options.state_every,
                   "with --state: rows between checkpoints (0: not by rows)")
        ->check(CLI::Validator(
            [](std::string &v) -> std::string {
                // An empty string means that the value is accepted. Any 19 digits fit the unsigned
                // 64-bit field: the largest, 9999999999999999999, is below 2^64, about 1.8e19.
                // Signs, spaces and fractions are refused by the digit test.
                return !v.empty() && v.size() <= 19 &&
                               v.find_first_not_of("0123456789") == std::string::npos
                           ? std::string()
                           : "a count of rows (0 to 19 digits) is expected, got " +
                                 text::quoted(v);
            },
            ""))
        ->type_name("ROWS")
        ->capture_default_str();
    app.add_option("--state-seconds", options.state_seconds,
                   "with --state: seconds between checkpoints (0: not by time)")
        ->check(CLI::Range(0.0, 86400.0))
        ->type_name("SECS")
        ->capture_default_str();
    app.add_flag("--resume", options.resume,
                 "with --state: go on from the checkpoint in FILE, with the same options and "
                 "the same input from its start (a pipe resent from its start, a file that "
                 "grew); a regular -o file is cut back to the checkpoint's length");

    struct FilterOption {
        Kind kind;
        const char *flag;
        const char *type;
        const char *help;
    };
    // One row per filter option. A new Kind needs a row here, a case in Filter::name(), and a look
    // at the parsing below, which treats every kind but band_pass as a list of single periods.
    const FilterOption filters[] = {
        {Kind::veltrane, "--veltrane", "P[,P...]",
         "add Veltrane (low-lag smoother) of period P (a list, and ranges FIRST:LAST:STEP)"},
        {Kind::super_smoother, "--supersmoother", "P[,P...]",
         "add SuperSmoother of period P (a list, and ranges)"},
        {Kind::high_pass, "--highpass", "P[,P...]",
         "add HighPass of period P (a list, and ranges)"},
        {Kind::band_pass, "--bandpass", "HP,SS",
         "add BandPass: HighPass of period HP, then SuperSmoother of period SS (either a "
         "range: every pair)"},
    };
    std::vector<std::pair<const CLI::Option *, Kind>> filter_options;
    for (const FilterOption &s : filters) {
        // One value per occurrence, with every occurrence kept: a repeated option adds filters
        // instead of replacing the earlier ones. "10,20" arrives here as one string and is split
        // later by parse_periods.
        CLI::Option *o = app.add_option(s.flag, s.help)->expected(1)->take_all()->type_name(
            s.type);
        o->group("Filters (repeatable; periods are integers from 1 to 2147483647)");
        // Remembers which option stands for which kind, so that the walk over parse_order can
        // match by pointer.
        filter_options.emplace_back(o, s.kind);
    }

    // CLI11 reports help, version and errors alike by throwing. CallForHelp, CallForVersion and
    // ExtrasError all derive from ParseError, so its handler must come last or it would take them
    // too.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        text = app.help();
        return Parsed::help;
    } catch (const CLI::CallForVersion &e) {
        text = std::string(e.what()) + "\n";
        // The version shares Parsed::help: both are text for standard output with a successful
        // exit.
        return Parsed::help;
    } catch (const CLI::ExtrasError &) {
        text = text::message(not_expected(app.remaining())) +
               "\nRun with --help for more information.";
        return Parsed::error;
    } catch (const CLI::ParseError &e) {
        text = text::message(e.what()) + "\nRun with --help for more information.";
        return Parsed::error;
    }

    // Tests whether an option was given, not its value: --state-every 100000 without --follow is
    // refused although it equals the default. --state needs --follow alone and the other three
    // need both, so "--follow --resume" is told that --state FILE is lacking, and "--resume" by
    // itself that --follow is.
    for (const char *name : {"--state", "--state-every", "--state-seconds", "--resume"}) {
        if (app.count(name) == 0)
            continue;
        const bool needs_state = std::string_view(name) != "--state";
        if (!options.follow || (needs_state && !options.state)) {
            text = std::string(name) + " is for the follow mode's checkpoints: it needs " +
                   (options.follow ? "--state FILE" : "--follow") +
                   "\nRun with --help for more information.";
            return Parsed::error;
        }
    }
    if (options.reverse && options.follow) {
        text = "--reverse reads the rows newest first, and a file that grows gains its "
               "newest rows at its end: --reverse and --follow do not go together\n"
               "Run with --help for more information.";
        return Parsed::error;
    }
    if (app.count("--date-column") > 0 && no_date_check) {
        text = "--date-column names the column to check, and --no-date-check checks none: "
               "give one of them\nRun with --help for more information.";
        return Parsed::error;
    }
    // The count tells an empty name that was given from an option left out; both leave date_column
    // empty.
    if (app.count("--date-column") > 0 && date_column.empty()) {
        text = "--date-column: the column name is empty";
        return Parsed::error;
    }
    if (options.state && options.state->empty()) {
        text = "--state: the file name is empty";
        return Parsed::error;
    }

    // A live file comes through a pipe: --follow reads standard input by default.
    if (app.count("input") == 0) {
        if (!options.follow) {
            text = "input is required: a CSV file, or - for standard input\n"
                   "Run with --help for more information.";
            return Parsed::error;
        }
        options.input = "-";
    }

    // The clash of --no-date-check with --date-column was refused above, so the order of these
    // tests does not hide a column the user named.
    options.column.dates = no_date_check                     ? csv::DateCheck::none
                           : app.count("--date-column") > 0 ? csv::DateCheck::named
                                                            : csv::DateCheck::first_column;
    options.column.date_column = date_column;
    options.column.newest_first = options.reverse;
    // The IsMember check let only three words through, so the last branch stands for "error".
    options.column.missing = missing == "previous" ? csv::Missing::previous
                             : missing == "nan"    ? csv::Missing::nan
                                                   : csv::Missing::error;
    // The default "Close" takes this path too. The first name goes to column.name and the others
    // to column.more, in the order given.
    std::vector<std::string> names;
    if (auto bad = parse_columns(columns, names)) {
        text = text::message("--column: " + *bad);
        return Parsed::error;
    }
    options.column.name = names.front();
    options.column.more.assign(names.begin() + 1, names.end());

    // Each occurrence of a filter option took one value; parse_order lists
    // the occurrences in command-line order.
    std::map<const CLI::Option *, std::size_t> used;
    // An option used several times appears here once per use. For --veltrane 20 --highpass 48
    // --veltrane 10 the walk meets veltrane, highpass, veltrane, and the filters come out as 20,
    // 48, 10.
    for (const CLI::Option *o : app.parse_order()) {
        Kind kind{};
        bool is_filter = false;
        for (const auto &[opt, k] : filter_options)
            if (opt == o) {
                kind = k;
                is_filter = true;
            }
        if (!is_filter)
            continue;
        // used[o] starts at 0 and counts the occurrences of this option met so far, which is the
        // index of the value that belongs to this one. In the example above, the second --veltrane
        // reads results()[1], the 10.
        const std::string &value = o->results().at(used[o]++);
        std::vector<std::int32_t> periods, periods2;
        std::optional<std::string> bad;
        if (kind == Kind::band_pass) {
            // Split at the first comma only, each side then being one period or range. In
            // "48,10,5" the second side is "10,5", which parse_period refuses.
            const std::size_t comma = value.find(',');
            if (comma == std::string::npos) {
                text = text::message(o->get_name() + ": expected two periods HP,SS, got " +
                                     text::quoted(value));
                return Parsed::error;
            }
            bad = parse_periods(std::string_view(value).substr(0, comma), false, periods);
            if (!bad)
                bad = parse_periods(std::string_view(value).substr(comma + 1), false, periods2);
            // Checked after the expansion, so the lower end of a range counts as well: 0:10 is
            // refused for its 0. The first bad period ends the loop, as bad is then set.
            for (std::size_t i = 0; !bad && !any_period && i < periods.size(); ++i)
                bad = below_one("high-pass period ", periods[i]);
            for (std::size_t i = 0; !bad && !any_period && i < periods2.size(); ++i)
                bad = below_one("smoothing period ", periods2[i]);
            // Each side may be within the limit while their product is not: 1:1000,1:1000 holds
            // 1000 periods a side but 1000000 pairs. The product is tested before any pair is
            // built.
            if (!bad && periods.size() * periods2.size() > kMaxNewColumns)
                bad = std::to_string(periods.size() * periods2.size()) +
                      " pairs: a run makes at most " + std::to_string(kMaxNewColumns) +
                      " new columns";
        } else {
            bad = parse_periods(value, true, periods);
            for (std::size_t i = 0; !bad && !any_period && i < periods.size(); ++i)
                bad = below_one("period ", periods[i]);
        }
        if (bad) {
            text = text::message(o->get_name() + ": " + *bad);
            return Parsed::error;
        }
        // The high-pass period varies slowest: 20:30:10,5:6 adds (20,5), (20,6), (30,5), (30,6).
        // The other kinds store 0 as their second period, which name() does not show for them.
        for (const std::int32_t p : periods) {
            if (kind != Kind::band_pass) {
                options.filters.push_back(Filter{kind, p, 0});
                continue;
            }
            for (const std::int32_t p2 : periods2)
                options.filters.push_back(Filter{kind, p, p2});
        }
        // Leaves the walk over the options once the limit is passed, so that many repeated ranges
        // cannot pile up filters. The check below then reports the filters gathered so far, and
        // the options after this one are not examined.
        if (options.filters.size() > kMaxNewColumns)
            break;
    }
    // Every filter runs on every column, so each count may be allowed while the product is not:
    // 300 filters on 400 columns would make 120000 new columns, above the 100000 allowed.
    const std::size_t new_columns = options.filters.size() * names.size();
    if (new_columns > kMaxNewColumns) {
        text = std::to_string(options.filters.size()) + " filters on " +
               std::to_string(names.size()) + (names.size() == 1 ? " column" : " columns") +
               ": a run makes at most " + std::to_string(kMaxNewColumns) + " new columns";
        return Parsed::error;
    }
    if (options.filters.empty()) {
        text = "no filter given: add one or more of --veltrane P, --supersmoother P, "
               "--highpass P, --bandpass HP,SS\nRun with --help for more information.";
        return Parsed::error;
    }
    return Parsed::run;
}

}  // namespace veltrane::tool
