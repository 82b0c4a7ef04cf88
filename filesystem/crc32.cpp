/*
 * Computes a CRC-32 byte by byte from a table built at compile time.
 */
#include "filesystem/crc32.h"

#include <array>

namespace {

constexpr std::array<std::uint32_t, 256> kTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}();

}  // namespace

std::uint32_t crc32Of(const std::uint8_t* bytes, std::size_t length) {
    std::uint32_t c = 0xFFFFFFFFu;
    // One lookup replaces eight single-bit steps. With no bytes the two inversions cancel and the
    // result is 0.
    for (std::size_t i = 0; i < length; ++i) c = kTable[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}
