// Names from the card as UTF-8: UTF-16 long names with their surrogate pairs, a broken pair
// replaced; short names in code page 437.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filesystem/name_encoding.h"

namespace {

TEST(NameEncoding, Utf16SurrogatesPairedOrReplaced) {
    struct Case {
        std::vector<std::uint16_t> units;
        std::string expected;
    };
    const std::string replacement = "\xEF\xBF\xBD";
    const Case cases[] = {
        {{'I', 'M', 'G'}, "IMG"},
        {{0x00DC, 'n', 0x00EF}, "\xC3\x9Cn\xC3\xAF"},
        {{0x2603}, "\xE2\x98\x83"},
        {{'a', 0xD83D, 0xDCF7}, "a\xF0\x9F\x93\xB7"},
        {{0xD83D}, replacement},                        // a high surrogate at the end
        {{0xD83D, 'x'}, replacement + "x"},             // followed by no low one
        {{0xDCF7, 0xD83D}, replacement + replacement},  // a low one first
        {{'a', 0, 'b'}, "a" + replacement + "b"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8FromUtf16(c.units), c.expected);
}

TEST(NameEncoding, ShortNameBytesInCodePage437) {
    std::string text;
    for (std::uint8_t byte : {std::uint8_t{'A'}, std::uint8_t{0x9A}, std::uint8_t{0xE1}, std::uint8_t{0xFF}})
        appendCodePage437(text, byte);
    EXPECT_EQ(text, "A\xC3\x9C\xC3\x9F\xC2\xA0");  // A, Ü, ß, no-break space
}

}  // namespace
