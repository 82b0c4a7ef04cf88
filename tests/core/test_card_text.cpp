#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/card_text.h"

using platform::kToolTipCharacters;
using platform::neutralisedCardText;
using platform::toolTipCardText;

namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

}  // namespace

TEST(CardText, EveryBidiControlIsReplacedAndNothingElse) {
    // U+202A..U+202E and U+2066..U+2069, each between two letters.
    for (const char* control :
         {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069"})
        EXPECT_EQ(neutralisedCardText(std::string("a") + control + "b"), "a" + kReplacement + "b") << control;
    // Neighbours of the ranges, other scripts, tags and malformed UTF-8 pass as they are.
    for (const std::string& kept :
         {std::string("\u2029\u202F\u2065\u206A"), std::string("Grüße, 東京 \u200F"),
          std::string("<img src=\"/dev/zero\">"), std::string("\xE2\x80"), std::string("x\xFF\xE2y")})
        EXPECT_EQ(neutralisedCardText(kept), kept);
    EXPECT_EQ(neutralisedCardText("photo\u202Egpj.exe"), "photo" + kReplacement + "gpj.exe");
}

// For a terminal or a JSON document: valid UTF-8 whatever the card holds, each malformed
// sequence one replacement character, the controls neutralised as on screen.
TEST(CardText, TextThatLeavesTheProgramIsValidUtf8) {
    const std::string r = kReplacement;
    const std::pair<std::string, std::string> cases[] = {
        {"Grüße, 東京 \U0001F4F7", "Grüße, 東京 \U0001F4F7"},
        {"Ac\u202Eme", "Ac" + r + "me"},
        {"\u2066x\u2069\u2067y\u2068", r + "x" + r + r + "y" + r},
        {"x\xFFy", "x" + r + "y"},
        {"cut \xE2\x80", "cut " + r},                      // a sequence cut off: one replacement
        {"\xE2\x80z", r + "z"},                            // a lead and its continuation, then no more
        {"\xC0\xAF", r + r},                               // an overlong form
        {"\xED\xA0\x80", r + r + r},                       // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},               // past U+10FFFF
        {"\xF0\x9F\x93", r},                               // a four-byte sequence one byte short
        {std::string("a\0b", 3), std::string("a\0b", 3)},  // bytes below 0x80 are characters
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(platform::validCardText(text), expected) << text;
}

TEST(CardText, AToolTipKeepsTwoThousandCharactersWhole) {
    const std::string exact(kToolTipCharacters, 'x');
    EXPECT_EQ(toolTipCardText(exact), exact);

    const std::string longer = exact + "yz";
    EXPECT_EQ(toolTipCardText(longer), exact + "\u2026");

    // Counted in characters, not bytes: a cut never splits a sequence.
    std::string umlauts;
    for (std::size_t i = 0; i < kToolTipCharacters + 5; ++i) umlauts += "ü";
    const std::string cut = toolTipCardText(umlauts);
    EXPECT_EQ(cut, umlauts.substr(0, 2 * kToolTipCharacters) + "\u2026");

    // The controls are neutralised in a tool tip as well.
    EXPECT_EQ(toolTipCardText("a\u2066b"), "a" + kReplacement + "b");
}
