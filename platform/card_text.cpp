/*
 * Copies UTF-8 text while putting U+FFFD (EF BF BD) where something may not stay. The replacement
 * of bidirectional controls is shared: validCardText applies it after repairing the encoding,
 * toolTipCardText before counting and cutting.
 */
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

// The length of the well-formed UTF-8 sequence at text[at], or 0 when there is none; then
// badLength is the length of its maximal ill-formed part (at least 1).
std::size_t sequenceLength(std::string_view text, std::size_t at, std::size_t& badLength) {
    const auto lead = static_cast<unsigned char>(text[at]);
    badLength = 1;
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        // Stray continuation bytes, C0, C1 and F5 upwards cannot begin a sequence; badLength stays
        // 1.
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= text.size()) return 0;
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) return 0;
        // Counts the bytes accepted so far. E2 82 41 stops at 41 with badLength 2: one
        // replacement, then 41 is read afresh as "A". ED A0 80 stops at A0 with badLength 1, and
        // the two bytes left are replaced one by one.
        badLength = i + 1;
    }
    return length;
}

}  // namespace

std::string validCardText(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t badLength = 0;
        const std::size_t length = sequenceLength(text, at, badLength);
        if (length == 0) {
            valid += "\xEF\xBF\xBD";
            // At least 1, so the loop always moves on.
            at += badLength;
        } else {
            valid.append(text.substr(at, length));
            at += length;
        }
    }
    // Bidirectional controls are well-formed and pass the loop above, so they are replaced here;
    // whole sequences are exchanged, which keeps the result valid.
    return neutralisedCardText(valid);
}

std::string neutralisedCardText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (isBidiControl(text, at)) {
            out += "\xEF\xBF\xBD";
            // Three bytes replace three, so the length never changes.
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
        // Tested at the first byte of a character, so the cut falls between characters. Exactly
        // 2000 characters return whole; the 2001st triggers the cut, and the ellipsis comes on top
        // of the 2000 kept.
        if (characters == kToolTipCharacters) {
            out.resize(at);
            return out + "\xE2\x80\xA6";
        }
        ++characters;
    }
    return out;
}

}  // namespace platform
