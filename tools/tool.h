// The veltrane tool's work: read the kept column, filter it, write the
// input rows with one new column per filter.
#ifndef VELTRANE_TOOLS_TOOL_H
#define VELTRANE_TOOLS_TOOL_H

#include <string>

#include "options.h"

namespace veltrane::tool {

// Descriptors for "-" and for the absence of -o.
struct Io {
    int in = 0;
    int out = 1;
};

// Runs the tool: 0 on success, or 2 with `error` set (naming the input,
// and the line and column where there is one; non-printable bytes escaped
// and the length bounded, ready to print).  The whole input is checked
// before the first byte is written, so a bad input writes nothing; with -o
// the output goes to a fresh temporary file beside the target, renamed
// over it only on success, so no failure leaves a partial file there.
int run(const Options &options, const Io &io, std::string &error);

}  // namespace veltrane::tool

#endif
