#pragma once
// Texts read from a card (EXIF fields, file names, volume labels) before they are shown.
// A card may carry bidirectional controls that make a name read backwards on screen
// ("photo<RLO>gpj.exe" shown as "photoexe.jpg"), or a text long enough to fill the screen.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The longest text shown in a tool tip, in characters (code points).
constexpr std::size_t kToolTipCharacters = 2000;

// The UTF-8 text with every bidirectional embedding, override and isolate control
// (U+202A..U+202E, U+2066..U+2069) replaced by U+FFFD, so that the text reads in the
// order it is stored and the replacement shows where something was. Other bytes,
// malformed UTF-8 included, are kept as they are.
std::string neutralisedCardText(std::string_view text);

// neutralisedCardText for text that leaves the program as UTF-8 (a terminal, a JSON
// document): besides, every malformed UTF-8 sequence (each maximal ill-formed part) is
// replaced by U+FFFD, as the window's conversion to its own strings replaces it, so that the
// result is always valid UTF-8.
std::string validCardText(std::string_view text);

// neutralisedCardText, cut to kToolTipCharacters characters with "…" appended when longer.
// Never cuts a UTF-8 sequence apart.
std::string toolTipCardText(std::string_view text);

}  // namespace platform
