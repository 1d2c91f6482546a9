// The veltrane tool's work: read the kept column, filter it, write the
// input rows with one new column per filter.
#ifndef VELTRANE_TOOLS_TOOL_H
#define VELTRANE_TOOLS_TOOL_H

#include <string>

#include "csv_reader.h"
#include "options.h"

namespace veltrane::tool {

// Descriptors for "-" and for the absence of -o, where the follow mode
// reports a row it skips, and the size of the blocks in which the batch
// mode filters its rows (0: the tool's own; any size gives the same bytes,
// so tests may make blocks of a row or two).
struct Io {
    int in = 0;
    int out = 1;
    int err = 2;
    std::size_t block_rows = 0;
};

// Runs the tool: 0 on success, or 2 with `error` set (naming the input,
// and the line and column where there is one; non-printable bytes escaped
// and the length bounded, ready to print).  The whole input is checked
// before the first byte is written, so a bad input writes nothing: a first
// pass checks every row, a second reads them again and filters them in
// blocks through live states (veltrane_engine.h), in memory that does not
// grow with the input.  With --reverse (rows newest first) the first pass
// also spools the kept cells to an unlinked file in $TMPDIR, a step in
// between filters them from the last row up into a second one (4 bytes per
// new value and row), and the second pass takes each block's values from
// there: memory stays a block's.  With
// -o, a regular file is replaced through a temporary file renamed over it
// only on success, so no failure leaves a partial file there; a device or
// FIFO is written directly (output_file.h).  Signal handlers are the
// caller's: see remove_temporary_file_on_signals().
int run(const Options &options, const Io &io, std::string &error);

// The new columns' header cells, each after its comma, in the order their
// values are written: every filter of the first column, then of the next.
// With several columns each is named after its column too:
// ",Close Veltrane(20)".
std::string new_header_cells(const Options &options);

// The messages both modes give: a reader's error as "NAME: line L, column
// C: message" (line and column where known), and a failed system call as
// "WHAT: strerror(errno)".
std::string describe(const std::string &name, const csv::Error &e);
std::string system_error(const std::string &what);

}  // namespace veltrane::tool

#endif
