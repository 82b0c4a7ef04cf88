// The imaging map: areas marked in any order merge and split as the statuses say, the text it
// writes (with the card's fingerprint) is read back as the same map, and a card that differs
// from its fingerprint is told by what differs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/imaging_map.h"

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
    // Card text of any kind: blanks, signs of the line's own syntax, UTF-8.
    map.card = CardFingerprint{5000, 512, {"0123 4=5,6%", "Cärd\tReader"}, {}};
    for (std::size_t i = 0; i < 10; ++i) {
        if (i == 3)
            map.card->samples.emplace_back();
        else
            map.card->samples.emplace_back(0x0123456789abcdefull * (i + 1));
    }
    std::string problem;
    const auto back = ImagingMap::parse(map.text("/dev/sdb"), problem);
    ASSERT_TRUE(back) << problem;
    EXPECT_EQ(layout(*back), layout(map));
    EXPECT_EQ(back->size(), 5000u);
    EXPECT_EQ(back->currentPos, 2560u);
    EXPECT_EQ(back->currentStatus, '/');
    EXPECT_EQ(back->image, map.image);
    EXPECT_EQ(back->card, map.card);
}

TEST(ImagingMap, TextThatIsNoMapIsRefused) {
    const std::vector<std::string> texts{
        "",                                    // no current-position line
        "0x0 +\n0x0 0x10 +\n0x20 0x10 +\n",    // a gap
        "0x0 +\n0x0 0x10 x\n",                 // no status
        "0x0 +\n0x0 0x0 +\n",                  // an area of no size
        "0x0 +\n0x0 0xFFFFFFFFFFFFFFFFF +\n",  // a size beyond 64 bits
        "0x0 +\n0x0 0x10 + more\n",            // a field too many
        // A fingerprint that is no whole one: a sample too few, a hash that is none, a bad escape.
        "# Card: bytes=1024 sector=512 serial= model= samples=0123456789abcdef\n0x0 +\n0x0 0x400 +\n",
        "# Card: bytes=512 sector=512 serial= model= samples=xyz\n0x0 +\n0x0 0x200 +\n",
        "# Card: bytes=512 sector=512 serial=%4 model= samples=-\n0x0 +\n0x0 0x200 +\n",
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

// The card now against the card its copy began from: each difference is told by what differs;
// sectors that did not read, then or now, tell nothing.
TEST(CardFingerprint, ADifferenceIsToldByItsPlace) {
    // A card of four sectors: each of them sampled.
    const CardFingerprint then{2048, 512, {"S1", "Reader"}, {1, 2, std::nullopt, 4}};
    struct Case {
        const char* what;
        CardFingerprint now;
        const char* told;  // nothing: the same card
    };
    const Case cases[] = {
        {"the same", then, nullptr},
        {"a sample unread now", {2048, 512, {"S1", "Reader"}, {1, std::nullopt, 3, 4}}, nullptr},
        {"another serial", {2048, 512, {"S2", "Reader"}, {1, 2, 3, 4}}, "its serial is \"S2\""},
        {"no serial told", {2048, 512, {"", "Reader"}, {1, 2, 3, 4}}, "its serial is not told"},
        {"another model", {2048, 512, {"S1", "Other"}, {1, 2, 3, 4}}, "its model is \"Other\""},
        {"another size", {4096, 512, {"S1", "Reader"}, {1, 2, 3, 4}}, "it holds 4096 bytes"},
        {"a sector that differs", {2048, 512, {"S1", "Reader"}, {1, 2, 3, 5}}, "its sector 3 (byte 1536) differs"},
        {"none to compare",
         {2048, 512, {"S1", "Reader"}, {std::nullopt, std::nullopt, 3, std::nullopt}},
         "none of the sectors sampled when the copy was begun reads now"},
    };
    for (const Case& c : cases) {
        const auto told = fingerprintDifference(then, c.now);
        if (!c.told) {
            EXPECT_FALSE(told) << c.what << ": " << *told;
        } else {
            ASSERT_TRUE(told) << c.what;
            EXPECT_NE(told->find(c.told), std::string::npos) << c.what << ": " << *told;
        }
    }
    // A card whose samples were all unread when the copy began is told by its serial and model.
    const CardFingerprint unread{2048, 512, {"S1", ""}, {std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    EXPECT_FALSE(fingerprintDifference(unread, then));
}

}  // namespace
