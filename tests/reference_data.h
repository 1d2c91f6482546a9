// Reads tests/data/reference.txt: input series and the expected output of
// each filter case, as float bit patterns.  See the file's header comment.
#ifndef VELTRANE_TESTS_REFERENCE_DATA_H
#define VELTRANE_TESTS_REFERENCE_DATA_H

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltrane_test {

// Strips comments from a text file, then parses the rest as one stream of whitespace-separated
// tokens into named series and a list of cases. A keyword opens each record and a decimal count
// precedes its hexadecimal words, so line breaks carry no meaning. Cases refer to series by name,
// and loading does not check that the name exists.
struct ReferenceCase {
    std::string filter;               // Veltrane, SuperSmoother, HighPass, BandPass
    std::vector<int> periods;         // one, or two for BandPass
    std::string series;               // name of the input series
    std::vector<std::uint32_t> bits;  // expected output
};

struct Reference {
    std::map<std::string, std::vector<std::uint32_t>> series;
    std::vector<ReferenceCase> cases;
};

inline std::vector<std::uint32_t> read_words(std::istream &in, std::size_t n)
{
    std::vector<std::uint32_t> words(n);
    // Hex mode sticks to the stream, so it is reset after each word; otherwise a following count
    // of 64 would be read as 0x64, which is 100.
    for (std::uint32_t &w : words)
        if (!(in >> std::hex >> w >> std::dec))
            throw std::runtime_error("reference: short series");
    return words;
}

inline Reference load_reference(const std::string &path)
{
    std::ifstream file(path);
    if (!file)
        throw std::runtime_error("reference: cannot open " + path);
    std::stringstream text;
    // Without a '#', find returns npos and substr keeps the whole line; the newline put back stops
    // tokens of adjacent lines from joining.
    for (std::string line; std::getline(file, line);)
        text << line.substr(0, line.find('#')) << '\n';

    Reference r;
    for (std::string kind; text >> kind;) {
        if (kind == "series") {
            std::string name;
            std::size_t n;
            text >> name >> n;
            // A repeated name replaces the earlier series.
            r.series[name] = read_words(text, n);
        } else if (kind == "case") {
            ReferenceCase c;
            text >> c.filter;
            // Any other filter name, even an unknown one, is read with one period.
            const int periods = c.filter == "BandPass" ? 2 : 1;
            for (int i = 0; i < periods; ++i) {
                int p;
                text >> p;
                c.periods.push_back(p);
            }
            std::size_t n;
            text >> c.series >> n;
            c.bits = read_words(text, n);
            r.cases.push_back(std::move(c));
        } else {
            throw std::runtime_error("reference: unexpected '" + kind + "'");
        }
    }
    return r;
}

}  // namespace veltrane_test

#endif
