// The strip of an imaging map: each cell shows the worst of its bytes, so that one bad sector
// of a large card is not lost between two cells, and the cells cover the card in order.
#include <gtest/gtest.h>

#include <string>

#include "imaging/imaging_strip.h"

namespace {

// "F" finished, "U" still to try, "B" bad: the cells in order.
std::string cells(const ImagingMap& map, std::size_t count) {
    std::string text;
    for (StripCell cell : stripCells(map, count))
        text += cell == StripCell::bad ? 'B' : cell == StripCell::untried ? 'U' : 'F';
    return text;
}

TEST(ImagingStrip, EachCellShowsTheWorstOfItsBytes) {
    const std::uint64_t card = 64ULL << 30;  // 64 GiB, 10 cells of 6.4 GiB
    ImagingMap map(card);
    EXPECT_EQ(cells(map, 10), "UUUUUUUUUU");
    map.set(0, card, AreaStatus::finished);
    EXPECT_EQ(cells(map, 10), "FFFFFFFFFF");
    map.set(card / 2, 512, AreaStatus::bad);                     // one sector, first byte of cell 5
    map.set(card / 10 * 3 - 512, 1024, AreaStatus::nonScraped);  // across the end of cell 2
    map.set(card - 512, 512, AreaStatus::nonTried);              // the last sector
    EXPECT_EQ(cells(map, 10), "FFUUFBFFFU");
    map.set(card / 10 * 3 - 256, 1, AreaStatus::bad);  // bad beats still to try
    EXPECT_EQ(cells(map, 10), "FFBUFBFFFU");
}

TEST(ImagingStrip, MoreCellsThanBytesAndNoneAtAll) {
    ImagingMap map(4);
    map.set(0, 4, AreaStatus::finished);
    map.set(1, 1, AreaStatus::bad);
    EXPECT_EQ(cells(map, 8), "FFBBFFFF");
    EXPECT_EQ(cells(map, 0), "");
    EXPECT_EQ(cells(ImagingMap(0), 8), "");
}

}  // namespace
