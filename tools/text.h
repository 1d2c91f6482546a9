// Text for messages: short excerpts of what the user gave, and escaping of
// the bytes a terminal would not show as text, so that a message stays one
// readable line whatever the input holds.
#ifndef VELTRANE_TOOLS_TEXT_H
#define VELTRANE_TOOLS_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace veltrane::text {

// `s` in double quotes, cut after at most `max` bytes (at the start of a
// UTF-8 character, so no character is split) and then followed by "...".
std::string quoted(std::string_view s, std::size_t max = 40);

// `s` with every byte that is not text escaped: tab, LF and CR as \t, \n,
// \r; other control bytes, DEL, C1 controls (U+0080 to U+009F) and bytes
// that are not part of valid UTF-8 as \xNN.  Printable ASCII and valid
// UTF-8 characters are kept as they are.
std::string printable(std::string_view s);

// A message made safe to print: printable(), of at most `max` bytes of `s`
// (longer ones keep their first and last max/2 bytes, with " ... " between).
std::string message(std::string_view s, std::size_t max = 4096);

}  // namespace veltrane::text

#endif
