// veltrane: adds filtered columns to a CSV price file.  See --help.
#include <cstdio>
#include <string>

#include "options.h"
#include "output_file.h"
#include "tool.h"

// Parses the command line, then hands the filled Options to run(). Help and version text counts as
// delivered only once fflush succeeds, else the status is 2. The signal handlers go in before
// run(), so they are ready before a temporary file exists.
int main(int argc, char **argv)
{
    veltrane::tool::Options options;
    std::string text;
    switch (veltrane::tool::parse_options(argc, argv, options, text)) {
    case veltrane::tool::Parsed::help:
        std::fputs(text.c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 2;
    case veltrane::tool::Parsed::error:
        std::fprintf(stderr, "veltrane: %s\n", text.c_str());
        return 2;
    case veltrane::tool::Parsed::run:
        break;
    }
    veltrane::tool::remove_temporary_file_on_signals();
    std::string error;
    const int status = veltrane::tool::run(options, veltrane::tool::Io{}, error);
    if (status != 0)
        std::fprintf(stderr, "veltrane: %s\n", error.c_str());
    return status;
}
