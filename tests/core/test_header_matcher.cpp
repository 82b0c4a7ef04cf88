// The header test: which chosen type a sector starts with, as a table of cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/header_matcher.h"
#include "support/format_records.h"

using namespace testSupport;

namespace {

// Short name that keeps the header rows below readable. The X88 row writes the same wildcard as a
// literal 0x88.
constexpr std::uint8_t W = kHeaderWildcard;

// Zero-fills to a full 512-byte sector, because match() gets a bare pointer and no length. The
// "nothing" case is therefore a sector of zeros, not an empty buffer.
std::vector<std::uint8_t> sectorOf(std::vector<std::uint8_t> bytes) {
    bytes.resize(512, 0x00);
    return bytes;
}

}  // namespace

TEST(HeaderMatcher, GivesTheFirstTypeWhoseHeaderTheSectorStartsWith) {
    // A row's position is the number the cases expect, so inserting or moving a row shifts those
    // results. The two-byte RAW row must stay behind the JPG rows: it is a prefix of both and
    // would otherwise win.
    const FormatList types{
        formatWithHeader("JPG", {0xFF, 0xD8, 0xFF, 0xE1, W, W, 'E', 'x', 'i', 'f'}),    // 0
        formatWithHeader("JPG", {0xFF, 0xD8, 0xFF, 0xE0}),                              // 1
        formatWithHeader("RAW", {0xFF, 0xD8}),                                          // 2: after the JPG rows
        formatWithHeader("MOV", {W, W, W, W, 'f', 't', 'y', 'p', 'q', 't', ' ', ' '}),  // 3: wildcard first byte
        formatWithHeader("END", {'a', W, W, W, W, W, W, W, W, W, W, W, W, W, W, 'z'}),  // 4: byte 15 counts
        formatWithHeader("X88", {0x88 ^ 0x01, 0x88, 'k', 'k'}),                         // 5: 0x88 as a wildcard
    };
    const headerMatcher matcher(types);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> sector;
        int expected;
    };
    // Near misses show the fall-through: FF D8 FF E1 with 'X' at byte 6 fails row 0 there, fails
    // row 1 at byte 3 (E1 against E0), and lands on row 2. The movie starting with 0xFF must still
    // reach row 3, whose first byte is a wildcard.
    const std::vector<Case> cases{
        {"an Exif JPEG", {0xFF, 0xD8, 0xFF, 0xE1, 0x12, 0x34, 'E', 'x', 'i', 'f', 0, 0}, 0},
        {"Exif row fails on its text, the broader row takes it", {0xFF, 0xD8, 0xFF, 0xE1, 0, 0, 'X', 'x', 'i', 'f'}, 2},
        {"a JFIF JPEG", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'}, 1},
        {"only the two-byte row", {0xFF, 0xD8, 0x00}, 2},
        {"a movie, any size bytes", {0x12, 0x34, 0x56, 0x78, 'f', 't', 'y', 'p', 'q', 't', ' ', ' '}, 3},
        {"a movie with a 0xFF size byte first", {0xFF, 0, 0, 0x14, 'f', 't', 'y', 'p', 'q', 't', ' ', ' '}, 3},
        {"byte 15 matters", {'a', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 'z'}, 4},
        {"byte 15 differs", {'a', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 'y'}, -1},
        {"a wildcard matches any byte", {0x89, 0x00, 'k', 'k'}, 5},
        {"a sector byte 0x88 under a fixed byte does not match", {0x88, 0x00, 'k', 'k'}, -1},
        {"the signature one byte late", {0x00, 0xFF, 0xD8, 0xFF, 0xE0}, -1},
        {"nothing", {}, -1},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> sector = sectorOf(c.sector);
        EXPECT_EQ(matcher.match(sector.data()), c.expected) << c.what;
    }
    // With no types, even a JPEG start gives -1. Both temporaries last until the full expression
    // ends, so the pointer stays valid during the call.
    EXPECT_EQ(headerMatcher(FormatList{}).match(sectorOf({0xFF, 0xD8}).data()), -1) << "no types";
}
