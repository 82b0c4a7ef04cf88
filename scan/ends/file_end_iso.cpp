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

// An "ftyp" box holds its major brand, its version and a few compatible brands. Anything far
// longer is no file type box.
constexpr std::uint64_t kLongestFileType = 256;

// Whether these bytes (all of them in hand) begin a well-formed file type box: a size of 16 to
// kLongestFileType in whole brands, a printable major brand and printable compatible brands.
bool wellFormedFileType(const std::uint8_t* bytes, std::size_t count) {
    if (count < 8 || std::memcmp(bytes + 4, "ftyp", 4) != 0) return false;
    const std::uint64_t size = bigEndian(bytes, 4);
    if (size < 16 || size > kLongestFileType || size % 4 != 0 || size > count) return false;
    if (!isFourCC(bytes + 8)) return false;  // the major brand; the version after it is a number
    for (std::uint64_t brand = 16; brand < size; brand += 4)
        if (!isFourCC(bytes + brand)) return false;
    return true;
}

}  // namespace

void isoMediaEnd::consume(const std::uint8_t* bytes, std::size_t count) {
    // A file that opens with a file type box is believed only when the box is well formed: its
    // header alone ("ftyp" at byte 4) is weak, since any brand starts a file.
    if (fedBytes() == 0 && count >= 8 && std::memcmp(bytes + 4, "ftyp", 4) == 0 && !wellFormedFileType(bytes, count)) {
        return fail();
    }
    headerChain::consume(bytes, count);
}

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
    if (offset >= boxEnd) return false;
    return !startsCameraPhoto(sector, count);
}

bool isoMediaEnd::completeAt(std::uint64_t offset) const {
    return current() == state::following && !largeSize && offset == next() && boxEnd > 0;
}

bool continuesIsoMedia(const std::uint8_t* bytes, std::size_t count) {
    return count >= 8 && isTopLevel(bytes + 4) && std::memcmp(bytes + 4, "ftyp", 4) != 0 && bigEndian(bytes, 4) != 0;
}
