#pragma once
// The header test of the scan: which chosen type, if any, a sector starts with.
#include <array>
#include <cstdint>
#include <vector>

#include "catalogue/format_record.h"

// Each type's 16 header bytes become a mask (0x00 under a wildcard byte, 0xFF elsewhere) and
// the masked value, as two 64-bit words; and for every first byte of a sector, the types that
// can match it, in list order. A sector is compared only with those.
class headerMatcher {
public:
    explicit headerMatcher(const FormatList& types);

    // The index of the first type whose header the sector starts with, or -1; a header that
    // another type's refines counts after that one. The sector holds at least kHeaderLength
    // bytes.
    int match(const std::uint8_t* sector) const;

private:
    struct pattern {
        std::uint64_t mask[2];
        std::uint64_t value[2];
    };
    // Whether `specific` matches only sectors that `general` matches too, and not all of them.
    static bool refines(const pattern& specific, const pattern& general);

    std::vector<pattern> patterns;
    std::array<std::vector<std::uint32_t>, 256> candidates;
};
