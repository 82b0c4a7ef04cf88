#include "scan/header_matcher.h"

#include <cstring>

namespace {

std::uint64_t word(const std::uint8_t* bytes) {
    std::uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

}  // namespace

headerMatcher::headerMatcher(const FormatList& types) {
    for (std::uint32_t index = 0; index < types.size(); ++index) {
        const auto& header = types[index].header;
        std::array<std::uint8_t, kHeaderLength> mask{};
        for (std::size_t k = 0; k < kHeaderLength; ++k) mask[k] = header[k] == kHeaderWildcard ? 0x00 : 0xFF;
        pattern p{};
        for (int half = 0; half < 2; ++half) {
            p.mask[half] = word(mask.data() + 8 * half);
            p.value[half] = word(header.data() + 8 * half) & p.mask[half];
        }
        patterns.push_back(p);
        for (int first = 0; first < 256; ++first) {
            if (header[0] == kHeaderWildcard || header[0] == first) candidates[first].push_back(index);
        }
    }
}

int headerMatcher::match(const std::uint8_t* sector) const {
    const auto& possible = candidates[sector[0]];
    if (possible.empty()) return -1;
    const std::uint64_t low = word(sector);
    const std::uint64_t high = word(sector + 8);
    for (const std::uint32_t index : possible) {
        const pattern& p = patterns[index];
        if ((low & p.mask[0]) == p.value[0] && (high & p.mask[1]) == p.value[1]) return static_cast<int>(index);
    }
    return -1;
}
