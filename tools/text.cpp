#include "text.h"

namespace veltrane::text {

namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the valid UTF-8 character at s[i] (2 to 4 bytes), or 0 if
// the bytes there are not one (overlong forms, surrogates and code points
// above U+10FFFF are not).
std::size_t utf8_length(std::string_view s, std::size_t i)
{
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = at(0);
    std::size_t n = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (s.size() - i < n || at(1) < low || at(1) > high)
        return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (!continuation(at(k)))
            return 0;
    return n;
}

// The largest k <= n (n < s.size()) at which no UTF-8 character of s is
// split: back over at most 3 continuation bytes.
std::size_t boundary_before(std::string_view s, std::size_t n)
{
    for (int k = 0; k < 3 && n > 0 && continuation(static_cast<unsigned char>(s[n])); ++k)
        --n;
    return n;
}

void escape(std::string &out, unsigned char c)
{
    constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
}

}  // namespace

std::string quoted(std::string_view s, std::size_t max)
{
    if (s.size() <= max)
        return "\"" + std::string(s) + "\"";
    return "\"" + std::string(s.substr(0, boundary_before(s, max))) + "...\"";
}

std::string printable(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
            ++i;
        } else if (c == '\t' || c == '\n' || c == '\r') {
            out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\r";
            ++i;
        } else if (const std::size_t n = c >= 0x80 ? utf8_length(s, i) : 0;
                   n > 0 && !(c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0)) {
            out.append(s.substr(i, n));  // a character; C2 80..C2 9F are the C1 controls
            i += n;
        } else {
            escape(out, c);
            ++i;
        }
    }
    return out;
}

std::string message(std::string_view s, std::size_t max)
{
    if (s.size() <= max)
        return printable(s);
    // Keep the start (the file and the line) and the end (the reason).
    std::size_t tail = s.size() - max / 2;
    while (tail < s.size() && continuation(static_cast<unsigned char>(s[tail])))
        ++tail;
    return printable(s.substr(0, boundary_before(s, max / 2))) + " ... " +
           printable(s.substr(tail));
}

}  // namespace veltrane::text
