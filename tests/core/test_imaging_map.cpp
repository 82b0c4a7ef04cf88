// The imaging map: areas marked in any order merge and split as the statuses say, and the
// text it writes is read back as the same map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/imaging_map.h"

namespace {

// "+4 -2 ?10": the areas in order, each its status and size.
std::string layout(const ImagingMap& map) {
    std::string text;
    std::uint64_t at = 0;
    while (const auto area = map.next(at, "?*/-+")) {
        text +=
            (text.empty() ? "" : " ") + std::string(1, static_cast<char>(area->status)) + std::to_string(area->size);
        at = area->end();
    }
    return text;
}

TEST(ImagingMap, MarkedAreasSplitAndMergeWithTheirNeighbours) {
    ImagingMap map(16);
    map.set(4, 2, AreaStatus::bad);
    EXPECT_EQ(layout(map), "?4 -2 ?10");
    map.set(0, 4, AreaStatus::finished);
    map.set(6, 10, AreaStatus::finished);
    EXPECT_EQ(layout(map), "+4 -2 +10");
    map.set(3, 4, AreaStatus::nonScraped);  // across three areas
    EXPECT_EQ(layout(map), "+3 /4 +9");
    map.set(3, 4, AreaStatus::finished);  // all one again
    EXPECT_EQ(layout(map), "+16");
    EXPECT_EQ(map.areaCount(), 1u);
    map.set(14, 100, AreaStatus::bad);  // cut at the end
    EXPECT_EQ(layout(map), "+14 -2");
    EXPECT_EQ(map.bytesWith(AreaStatus::bad), 2u);
    EXPECT_EQ(map.next(15, "-")->pos, 15u);  // from inside an area
    EXPECT_FALSE(map.next(0, "?"));
}

TEST(ImagingMap, ItsTextIsReadBackAsTheSameMap) {
    ImagingMap map(5000);
    map.set(512, 1024, AreaStatus::finished);
    map.set(2048, 512, AreaStatus::bad);
    map.set(4096, 904, AreaStatus::nonScraped);
    map.currentPos = 2560;
    map.currentStatus = '/';
    map.image = "/home/me/card.img";
    std::string problem;
    const auto back = ImagingMap::parse(map.text("/dev/sdb"), problem);
    ASSERT_TRUE(back) << problem;
    EXPECT_EQ(layout(*back), layout(map));
    EXPECT_EQ(back->size(), 5000u);
    EXPECT_EQ(back->currentPos, 2560u);
    EXPECT_EQ(back->currentStatus, '/');
    EXPECT_EQ(back->image, map.image);
}

TEST(ImagingMap, TextThatIsNoMapIsRefused) {
    const std::vector<std::string> texts{
        "",                                    // no current-position line
        "0x0 +\n0x0 0x10 +\n0x20 0x10 +\n",    // a gap
        "0x0 +\n0x0 0x10 x\n",                 // no status
        "0x0 +\n0x0 0x0 +\n",                  // an area of no size
        "0x0 +\n0x0 0xFFFFFFFFFFFFFFFFF +\n",  // a size beyond 64 bits
        "0x0 +\n0x0 0x10 + more\n",            // a field too many
    };
    for (const std::string& text : texts) {
        std::string problem;
        EXPECT_FALSE(ImagingMap::parse(text, problem)) << text;
        EXPECT_FALSE(problem.empty()) << text;
    }
    std::string problem;
    // Decimal numbers and a line without the pass, as older tools write them, are read.
    const auto old = ImagingMap::parse("# a comment\n0 ?\n0 512 +\n512 512 *\n", problem);
    ASSERT_TRUE(old) << problem;
    EXPECT_EQ(layout(*old), "+512 *512");
}

}  // namespace
