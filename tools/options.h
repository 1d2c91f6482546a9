// The command line of the veltrane tool, parsed without printing or
// exiting, so that tests and fuzzers can drive it.
#ifndef VELTRANE_TOOLS_OPTIONS_H
#define VELTRANE_TOOLS_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv_reader.h"

namespace veltrane::tool {

enum class Kind { veltrane, super_smoother, high_pass, band_pass };

// One filter to apply: its kind and period(s) (second only for BandPass).
struct Filter {
    Kind kind = Kind::veltrane;
    std::int32_t period = 0;
    std::int32_t period2 = 0;

    // The new column's header: the exported function's name and the
    // periods, e.g. "Veltrane(20)", "BandPass(48,10)".
    std::string name() const;
};

struct Options {
    std::string input;             // a path, or "-" for standard input
    std::optional<std::string> output;  // a path, or "-"; standard output if absent
    csv::ColumnRequest column;     // name, then `more` when several are given
    std::vector<Filter> filters;   // in the order given
    bool follow = false;           // --follow: each row written as soon as it is read
    // --reverse: the rows run newest first; they are filtered from the last
    // up and written in the input's order (column.newest_first is set too).
    bool reverse = false;
    // Checkpoints of the follow mode (follow.h): the file, when one is
    // saved (every state_every rows and every state_seconds seconds, 0
    // for never; and at the end), and whether the run resumes from it.
    std::optional<std::string> state;
    std::uint64_t state_every = 100000;
    double state_seconds = 1.0;
    bool resume = false;
};

// The most new columns a run makes (filters times columns): a range of
// periods is expanded into one filter each, and each holds a float a row.
constexpr std::size_t kMaxNewColumns = 100000;

// Reads a period: a whole decimal integer in the 32-bit signed range.
// Returns an error message, or nothing on success.
std::optional<std::string> parse_period(std::string_view text, std::int32_t &period);

// Reads a list of periods, appending them to `periods` in order: items
// separated by commas, each a period P or a range FIRST:LAST or
// FIRST:LAST:STEP (FIRST, FIRST+STEP, ... up to LAST, STEP at least 1,
// FIRST at most LAST).  `commas` false: one item.  Returns an error
// message (naming the offending item), or nothing on success.
std::optional<std::string> parse_periods(std::string_view text, bool commas,
                                         std::vector<std::int32_t> &periods);

// Reads the column names of --column: a CSV record (names separated by
// commas, a name holding a comma or quote in double quotes).
std::optional<std::string> parse_columns(std::string_view text,
                                         std::vector<std::string> &names);

enum class Parsed { run, help, error };

// Parses argv.  On `run`, `options` is filled; on `help`, `text` is the
// help (or version) text for standard output; on `error`, `text` is the
// message for standard error (non-printable bytes escaped).  Periods below
// 1 are an error unless --any-period is given.
Parsed parse_options(int argc, const char *const *argv, Options &options, std::string &text);

}  // namespace veltrane::tool

#endif
