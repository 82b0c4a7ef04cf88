/*
 * Takes the end of a RAF from the three offset-length pairs in the first bytes fed, which must
 * hold the whole 108-byte header at once, then waits until the feed reaches the end of the
 * furthest block.
 */
#include "scan/ends/file_end_raf.h"

#include <algorithm>
#include <cstring>

namespace {

// The offset-length pairs, big-endian, from byte 84 on.
constexpr std::size_t kPairs = 84;
constexpr std::size_t kHeader = kPairs + 3 * 8;

std::uint32_t bigEndian32(const std::uint8_t* b) {
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

}  // namespace

void rafEnd::consume(const std::uint8_t* bytes, std::size_t count) {
    const std::uint64_t base = fedBytes();
    if (base == 0) {
        if (count < kHeader || std::memcmp(bytes, "FUJIFILMCCD-RAW ", 16) != 0) return fail();
        for (std::size_t pair = 0; pair < 3; ++pair) {
            const std::uint64_t offset = bigEndian32(bytes + kPairs + 8 * pair);
            const std::uint64_t length = bigEndian32(bytes + kPairs + 8 * pair + 4);
            if (length != 0 && offset < kHeader) return fail();  // a block inside the header
            // Both are 32-bit values held in 64 bits, so their sum cannot wrap.
            extent = std::max(extent, offset + length);
        }
        if (extent <= kHeader || extent > limit) return fail();
    }
    if (extent <= base + count) endAt(extent);
}
