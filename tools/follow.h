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
// escaped: run() does that); the rows before it stay written.  With -o,
// the file is opened once the header has been read and checked (so a bad
// header leaves it as it was), truncated and written as the rows come: no
// temporary file, and the input itself is refused as a target.
int follow(const Options &options, const Io &io, std::string &error);

}  // namespace veltrane::tool

#endif
