// veltrane: adds filtered columns to a CSV price file.  See --help.
#include <csignal>
#include <cstdio>
#include <string>

#include "follow.h"
#include "options.h"
#include "output_file.h"
#include "tool.h"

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
    if (options.follow)
        veltrane::tool::stop_at_a_row_end_on_signals();
    else
        veltrane::tool::remove_temporary_file_on_signals();
    std::string error;
    const int status = veltrane::tool::run(options, veltrane::tool::Io{}, error);
    if (const int sig = veltrane::tool::stop_signal()) {
        // Stopped at a row end, its checkpoint saved: ended by the signal,
        // as its parent expects (status 128 + N in a shell).
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    if (status != 0)
        std::fprintf(stderr, "veltrane: %s\n", error.c_str());
    return status;
}
