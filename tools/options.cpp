#include "options.h"

#include <charconv>
#include <system_error>

#include <CLI/CLI.hpp>

#include "text.h"

#ifndef VELTRANE_VERSION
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
    return {};
}

std::optional<std::string> parse_period(std::string_view text, std::int32_t &period)
{
    const char *const end = text.data() + text.size();
    const char *const start = !text.empty() && text.front() == '+' ? text.data() + 1
                                                                   : text.data();
    std::int32_t v = 0;
    const auto [ptr, ec] = std::from_chars(start, end, v);
    if (ec == std::errc::result_out_of_range && ptr == end)
        return "period " + text::quoted(text) +
               " is outside the 32-bit range (-2147483648 to 2147483647)";
    if (ec != std::errc() || ptr != end || (start != text.data() && *start == '-'))
        return "period " + text::quoted(text) + " is not an integer";
    period = v;
    return std::nullopt;
}

namespace {

constexpr const char *kFooter = R"(Every filter adds one column, named after it and its periods, in the order
given.  Each value is written in the shortest form that reads back as the
same float.  Rows are copied unchanged; lines end with CRLF when the
header's line does, else with LF.

Example:
  veltrane --veltrane 20 --supersmoother 10 --highpass 48 --bandpass 48,10 \
      data/daily-ohlcv.csv -o filtered.csv
  tail -n +1 -f prices.csv | veltrane --follow --veltrane 20

Periods below 1 are refused unless --any-period is given (the library takes
any 32-bit period: 0 gives NaN after the warm-up, a negative period grows
without bound).

Exit status: 0 on success, 2 on any error (nothing is written then; with
--follow, the rows before the bad one stay written).)";

// A period below 1 is most often a typo; --any-period lets it through.
std::optional<std::string> below_one(const char *which, std::int32_t period)
{
    if (period >= 1)
        return std::nullopt;
    return std::string(which) + std::to_string(period) +
           " is below 1: a period counts bars (--any-period passes it to the library as "
           "it is)";
}

}  // namespace

Parsed parse_options(int argc, const char *const *argv, Options &options, std::string &text)
{
    options = Options{};
    CLI::App app{"Filters one column of a CSV price file with the Veltrane library's\n"
                 "filters and writes the rows with one new column per filter.",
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
    app.add_option("-c,--column", options.column.name, "column to filter, by header name")
        ->type_name("NAME")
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

    struct FilterOption {
        Kind kind;
        const char *flag;
        const char *type;
        const char *help;
    };
    const FilterOption filters[] = {
        {Kind::veltrane, "--veltrane", "P", "add Veltrane (low-lag smoother) of period P"},
        {Kind::super_smoother, "--supersmoother", "P", "add SuperSmoother of period P"},
        {Kind::high_pass, "--highpass", "P", "add HighPass of period P"},
        {Kind::band_pass, "--bandpass", "HP,SS",
         "add BandPass: HighPass of period HP, then SuperSmoother of period SS"},
    };
    std::vector<std::pair<const CLI::Option *, Kind>> filter_options;
    for (const FilterOption &s : filters) {
        CLI::Option *o = app.add_option(s.flag, s.help)->expected(1)->take_all()->type_name(
            s.type);
        o->group("Filters (repeatable; periods are integers from 1 to 2147483647)");
        filter_options.emplace_back(o, s.kind);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        text = app.help();
        return Parsed::help;
    } catch (const CLI::CallForVersion &e) {
        text = std::string(e.what()) + "\n";
        return Parsed::help;
    } catch (const CLI::ParseError &e) {
        text = text::message(e.what()) + "\nRun with --help for more information.";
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

    options.column.missing = missing == "previous" ? csv::Missing::previous
                             : missing == "nan"    ? csv::Missing::nan
                                                   : csv::Missing::error;

    // Each occurrence of a filter option took one value; parse_order lists
    // the occurrences in command-line order.
    std::map<const CLI::Option *, std::size_t> used;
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
        const std::string &value = o->results().at(used[o]++);
        Filter f;
        f.kind = kind;
        std::optional<std::string> bad;
        if (kind == Kind::band_pass) {
            const std::size_t comma = value.find(',');
            if (comma == std::string::npos) {
                text = text::message(o->get_name() + ": expected two periods HP,SS, got " +
                                     text::quoted(value));
                return Parsed::error;
            }
            bad = parse_period(std::string_view(value).substr(0, comma), f.period);
            if (!bad)
                bad = parse_period(std::string_view(value).substr(comma + 1), f.period2);
            if (!bad && !any_period)
                bad = below_one("high-pass period ", f.period);
            if (!bad && !any_period)
                bad = below_one("smoothing period ", f.period2);
        } else {
            bad = parse_period(value, f.period);
            if (!bad && !any_period)
                bad = below_one("period ", f.period);
        }
        if (bad) {
            text = text::message(o->get_name() + ": " + *bad);
            return Parsed::error;
        }
        options.filters.push_back(f);
    }
    if (options.filters.empty()) {
        text = "no filter given: add one or more of --veltrane P, --supersmoother P, "
               "--highpass P, --bandpass HP,SS\nRun with --help for more information.";
        return Parsed::error;
    }
    return Parsed::run;
}

}  // namespace veltrane::tool
