#include "scan/ends/file_end_png.h"

#include <algorithm>
#include <cstring>

namespace {

std::uint32_t bigEndian32(const std::uint8_t* b) {
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

bool isLetters(const std::uint8_t* type) {
    return std::all_of(type, type + 4, [](std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// The length field is at most 2^31 - 1.
constexpr std::uint32_t kLongestChunk = 0x7FFFFFFF;

}  // namespace

void pngEnd::step(std::uint64_t at, const std::uint8_t* header) {
    if (atEnd) return endAt(at);
    const std::uint8_t* chunk = header;
    if (at == 0) {
        // The signature, then the image header: always first, always 13 bytes.
        if (std::memcmp(header, kSignature, sizeof kSignature) != 0) return fail();
        chunk = header + 8;
        at = 8;
        if (bigEndian32(chunk) != 13 || std::memcmp(chunk + 4, "IHDR", 4) != 0) return fail();
    }
    const std::uint32_t length = bigEndian32(chunk);
    if (length > kLongestChunk || !isLetters(chunk + 4)) return fail();
    const std::uint64_t end = at + 12 + length;  // header, data and checksum
    if (end > limit) return fail();
    if (std::memcmp(chunk + 4, "IEND", 4) == 0) {
        atEnd = true;
        // The file ends at `end`; it is told once the byte there has come.
        return expect(end, 1);
    }
    expect(end, 8);
}
