#include "scan/ends/file_end_iso.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The boxes that stand at the top level of the files of this rule.
constexpr std::array<const char*, 16> kTopLevel{"ftyp", "moov", "mdat", "free", "skip", "wide", "uuid", "meta",
                                                "pdin", "moof", "mfra", "styp", "sidx", "pnot", "junk", "PICT"};

bool isTopLevel(const std::uint8_t* type) {
    return std::any_of(kTopLevel.begin(), kTopLevel.end(),
                       [type](const char* known) { return std::memcmp(type, known, 4) == 0; });
}

std::uint64_t bigEndian(const std::uint8_t* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

// An "ftyp" box holds its major brand, its version and at least nothing more; phones write a
// few compatible brands. Anything far longer is no file type box.
constexpr std::uint64_t kLongestFileType = 4096;

}  // namespace

void isoMediaEnd::step(std::uint64_t at, const std::uint8_t* header) {
    if (largeSize) {
        largeSize = false;
        return boxOfSize(boxStart, bigEndian(header, 8), 16);
    }
    const bool first = at == 0;
    // A new "ftyp" after the first box starts the next file. One box alone, with no box behind
    // it in the header sector, is no chain.
    if (!isTopLevel(header + 4) || (!first && std::memcmp(header + 4, "ftyp", 4) == 0)) {
        return first || (inFirstFeed() && at == boxEnd && boxStart == 0) ? fail() : endAt(at);
    }
    const std::uint64_t size = bigEndian(header, 4);
    if (first && std::memcmp(header + 4, "ftyp", 4) == 0 && (size < 16 || size > kLongestFileType)) return fail();
    boxStart = at;
    if (size == 1) {
        largeSize = true;
        return expect(at + 8, 8);
    }
    if (size == 0) return fail();  // "to the end of the file": no end that can be believed
    boxOfSize(at, size, 8);
}

void isoMediaEnd::boxOfSize(std::uint64_t at, std::uint64_t size, std::uint64_t headerLength) {
    if (size < headerLength) return at == 0 ? fail() : endAt(at);
    if (size > limit || at + size > limit) return fail();
    boxEnd = at + size;
    expect(boxEnd, 8);
}

bool isoMediaEnd::holdsHeaderAt(std::uint64_t offset, const std::uint8_t* sector, std::size_t count) const {
    if (current() != state::following) return false;
    if (offset == next() && !largeSize) return continuesIsoMedia(sector, count);  // a box is due here
    return offset < boxEnd;
}

bool isoMediaEnd::ownHeaderAt(std::uint64_t offset, const std::uint8_t* sector, std::size_t count) const {
    return current() == state::following && offset == next() && !largeSize && continuesIsoMedia(sector, count);
}

bool isoMediaEnd::completeAt(std::uint64_t offset) const {
    return current() == state::following && !largeSize && offset == next() && boxEnd > 0;
}

bool continuesIsoMedia(const std::uint8_t* bytes, std::size_t count) {
    return count >= 8 && isTopLevel(bytes + 4) && std::memcmp(bytes + 4, "ftyp", 4) != 0 && bigEndian(bytes, 4) != 0;
}
