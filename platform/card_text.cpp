#include "platform/card_text.h"

namespace platform {

namespace {

// The bidirectional controls are three-byte sequences: E2 80 AA..AE and E2 81 A6..A9.
bool isBidiControl(std::string_view text, std::size_t at) {
    if (at + 2 >= text.size() || static_cast<unsigned char>(text[at]) != 0xE2) return false;
    const auto second = static_cast<unsigned char>(text[at + 1]);
    const auto third = static_cast<unsigned char>(text[at + 2]);
    return (second == 0x80 && third >= 0xAA && third <= 0xAE) || (second == 0x81 && third >= 0xA6 && third <= 0xA9);
}

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string neutralisedCardText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (isBidiControl(text, at)) {
            out += "\xEF\xBF\xBD";
            at += 3;
        } else {
            out += text[at++];
        }
    }
    return out;
}

std::string toolTipCardText(std::string_view text) {
    std::string out = neutralisedCardText(text);
    std::size_t characters = 0;
    for (std::size_t at = 0; at < out.size(); ++at) {
        if (isContinuationByte(out[at])) continue;
        if (characters == kToolTipCharacters) {
            out.resize(at);
            return out + "\xE2\x80\xA6";
        }
        ++characters;
    }
    return out;
}

}  // namespace platform
