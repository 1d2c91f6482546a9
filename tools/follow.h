// The veltrane tool's follow mode (--follow): each row written with its new
// columns as soon as it has been read, for inputs that grow while they are
// read (tail -f prices.csv | veltrane --follow --veltrane 20 -).
#ifndef VELTRANE_TOOLS_FOLLOW_H
#define VELTRANE_TOOLS_FOLLOW_H

#include <string>

#include "options.h"
#include "tool.h"

namespace veltrane::tool {

// Reads the input once, record by record, and writes each one, with one
// value per column and filter from VeltraneEngine's live states, before it
// reads on: everything read so far is written out (and handed to the
// kernel) before each read that may wait for more input.  Memory stays the
// same however long the input: a reader's buffer, an output buffer, a
// state per column and filter.  The header and the cells are checked by
// the batch mode's own functions (csv::read_header, csv::CellReader).
// The rows, cells, header and line ends are those run() writes, byte for
// byte.  The first bad record stops it with 2 and `error` set (not yet
// escaped: run() does that); the rows before it stay written.  A quoted
// field must close on its line: a row where it does not is reported on
// io.err, skipped, and the run goes on (and ends with 2).  With -o, the
// file is opened once the header has been read and checked (so a bad
// header leaves it as it was), truncated and written as the rows come: no
// temporary file, and the input itself is refused as a target.
//
// Every write ends at the end of a row.  With options.state, checkpoints
// (checkpoint.h) are saved as the rows come and at the end; with
// options.resume the run goes on from one: the input is read again from
// its start up to the checkpoint (its bytes must hash the same), the
// states are restored, and a regular -o file is cut back to the length it
// had then, so that the output is byte for byte that of a run never
// stopped.
int follow(const Options &options, const Io &io, std::string &error);

// For the tool's main(), in follow mode: SIGINT, SIGTERM and SIGHUP (each
// unless ignored) only note the signal; the run stops at the next row end
// (once the rows held are written), saves its checkpoint, and follow()
// returns 2; stop_signal() then says which signal it was (0: none), for
// main() to end the tool by it.
void stop_at_a_row_end_on_signals();
int stop_signal();

}  // namespace veltrane::tool

#endif
