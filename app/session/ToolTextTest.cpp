// What the agents' tool prints from a capture stays one line of plain text.

#include "app/session/ToolText.h"

#include <gtest/gtest.h>

namespace lumra {
namespace {

TEST(ToolText, ControlCharactersAreEscapedAndEverythingElseStays) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"Fix this button.", "Fix this button."},
        {"Café — 日本語 👍", "Café — 日本語 👍"},
        {"\x1b[2Jcleared", "\\e[2Jcleared"},
        {"\x1b]0;owned\x07title", "\\e]0;owned\\x07title"},
        {"line one\nmark m9 over Forged", "line one\\nmark m9 over Forged"},
        {"a\r\tb", "a\\r\\tb"},
        {std::string("nul\0here", 8), "nul\\x00here"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b" "31m", "c1 \\u{009b}31m"},  // CSI as one character
        {"para\xe2\x80\xa8graph\xe2\x80\xa9", "para\\u{2028}graph\\u{2029}"},
        {"back\\slash", "back\\\\slash"},
        {"evil\xe2\x80\xaetxt.exe", "evil\\u{202e}txt.exe"},  // right-to-left override
        {"\xe2\x81\xa6iso\xe2\x81\xa9 \xe2\x80\x8f\xd8\x9c", "\\u{2066}iso\\u{2069} \\u{200f}\\u{061c}"},
        {"bad \x9b utf8 \xff", "bad \\x9b utf8 \\xff"},
        {"cut \xe2\x80", "cut \\xe2\\x80"},
        {"overlong \xc0\x8a", "overlong \\xc0\\x8a"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
    };
    for (auto& c : cases) {
        auto got = ToolText::escaped(c.in);
        EXPECT_EQ(got, c.out) << c.in;
        for (unsigned char ch : got) EXPECT_TRUE(ch >= 0x20 && ch != 0x7f) << c.in;
    }
}

}  // namespace
}  // namespace lumra
