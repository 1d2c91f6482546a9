#include "text.h"

#include <gtest/gtest.h>

namespace {

using veltrane::text::message;
using veltrane::text::printable;
using veltrane::text::quoted;

// Every byte a terminal shows as text: printable ASCII, or part of a valid
// UTF-8 character that is not a C1 control.
bool only_text(const std::string &s)
{
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return printable(s) == s;
}

TEST(Text, EscapesWhatIsNotText)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"Close", "Close"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1b[31mred\x1b[0m", "\\x1B[31mred\\x1B[0m"},
        {"tab\there\r\n", "tab\\there\\r\\n"},
        {"\x7f", "\\x7F"},
        {"Cl\xc3\xb4ture \xe2\x82\xac \xf0\x9f\x93\x88", "Cl\xc3\xb4ture \xe2\x82\xac \xf0\x9f\x93\x88"},
        {"\xc3", "\\xC3"},                          // a character cut short
        {"\xc3(", "\\xC3("},
        {"\xc0\xaf", "\\xC0\\xAF"},                 // overlong '/'
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},        // a surrogate
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // above U+10FFFF
        {"\xc2\x9b" "2J", "\\xC2\\x9B2J"},          // C1 control (CSI)
        {"\xc2\xa0", "\xc2\xa0"},                   // no-break space: text
        {"\xff\xfe", "\\xFF\\xFE"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(printable(c.in), c.out) << c.out;
        EXPECT_TRUE(only_text(printable(c.in))) << c.out;
    }
}

TEST(Text, CutsWithoutSplittingACharacter)
{
    EXPECT_EQ(quoted("abc"), "\"abc\"");
    EXPECT_EQ(quoted("abcdef", 4), "\"abcd...\"");
    // "a" then three 2-byte characters: a cut after 4 bytes would split one.
    EXPECT_EQ(quoted("a\xc3\xa9\xc3\xa9\xc3\xa9", 4), "\"a\xc3\xa9...\"");

    std::string garbage;
    for (int i = 0; i < 100000; ++i)
        garbage += static_cast<char>(i % 256);
    const std::string m = message("file: " + garbage + ": reason", 200);
    EXPECT_TRUE(only_text(m));
    EXPECT_LT(m.size(), 4 * 200u + 8);
    EXPECT_EQ(m.rfind("file: ", 0), 0u);
    EXPECT_EQ(m.substr(m.size() - 8), ": reason");
    EXPECT_NE(m.find(" ... "), std::string::npos);
}

}  // namespace
