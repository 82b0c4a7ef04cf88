#pragma once
// The names on a card as UTF-8: long names are UTF-16 (FAT's long-name entries, exFAT's name
// entries), short names bytes of the DOS code page 437 that systems write them in.
#include <cstdint>
#include <string>
#include <vector>

// UTF-16 code units (without terminator) as UTF-8; a surrogate without its partner becomes
// U+FFFD, and so does a code unit 0, which no name may hold.
std::string utf8FromUtf16(const std::vector<std::uint16_t>& units);

// One byte of a short name as UTF-8 (ASCII as it is, the upper half by code page 437).
void appendCodePage437(std::string& text, std::uint8_t byte);
