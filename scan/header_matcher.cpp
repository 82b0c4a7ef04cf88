#include "scan/header_matcher.h"

#include <algorithm>
#include <cstring>
#include <utility>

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
    // A header that another one refines (the same fixed bytes and more) is tried after it, so
    // that a general row ("ftyp" with any brand) takes only what no specific row takes, whatever
    // the order of the types. Each header goes behind every one that refines it: one refined by
    // more headers comes later, the list order kept otherwise.
    for (auto& list : candidates) {
        std::vector<std::pair<std::size_t, std::uint32_t>> ranked;
        for (const std::uint32_t index : list) {
            const auto refiners = std::count_if(list.begin(), list.end(), [&](std::uint32_t other) {
                return refines(patterns[other], patterns[index]);
            });
            ranked.emplace_back(static_cast<std::size_t>(refiners), index);
        }
        std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t k = 0; k < list.size(); ++k) list[k] = ranked[k].second;
    }
}

bool headerMatcher::refines(const pattern& specific, const pattern& general) {
    bool more = false;
    for (int half = 0; half < 2; ++half) {
        if ((specific.mask[half] & general.mask[half]) != general.mask[half]) return false;
        if ((specific.value[half] & general.mask[half]) != general.value[half]) return false;
        more = more || specific.mask[half] != general.mask[half];
    }
    return more;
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
