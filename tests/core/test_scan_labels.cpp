/*
 * Checks the texts that tell how far a scan has come: sector counts, the time left as minutes and
 * seconds, and whole percents. The parameterized cases pass the result of remainingSeconds
 * straight into completionLabel, so estimate and formatting are tested as one chain. The plain
 * tests call one function at a time to pin its rounding and its answer to odd input.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "scan/scan_labels.h"

namespace {

TEST(ScanLabels, SectorsAndBadSectors) {
    EXPECT_EQ(sectorsScannedLabel("Sectors scanned", 0, 3906250), "Sectors scanned: 0/3906250");
    EXPECT_EQ(sectorsScannedLabel("sectors_scanned", 1050, 1050), "sectors_scanned: 1050/1050");
    EXPECT_EQ(sectorsScannedLabel("s", 31116288, 31116288), "s: 31116288/31116288");
    EXPECT_EQ(badSectorsLabel("Bad sectors", 100), "Bad sectors:100");
    EXPECT_EQ(badSectorsLabel("bad_sectors", 0), "bad_sectors:0");
}

// Each text holds printf or NSString conversions and has to come out letter for letter. A label
// that used it as the format would look for arguments nobody passed, which is undefined behaviour.
TEST(ScanLabels, LookedUpTextIsNeverAFormat) {
    EXPECT_EQ(sectorsScannedLabel("%s%n%d", 1, 2), "%s%n%d: 1/2");
    EXPECT_EQ(badSectorsLabel("%x", 3), "%x:3");
    EXPECT_EQ(completionLabel("%@ %s", 59), "%@ %s: 0:59");
}

struct EstimateCase {
    double elapsed;
    double scanned;
    std::uint64_t blockCount;
    const char* label;
};

class CompletionEstimate : public testing::TestWithParam<EstimateCase> {};

// The time left is elapsed * blockCount / scanned - elapsed. In the first row 3906250 / 390625 is
// 10, so 60 * 10 - 60 leaves 540 seconds, shown as 9:00. With 1100 of 1000 sectors the result is
// about -0.9, and with none scanned there is nothing to divide by; both must show 0:00.
TEST_P(CompletionEstimate, ShowsMinutesAndSeconds) {
    const EstimateCase& c = GetParam();
    EXPECT_EQ(completionLabel("Done in", remainingSeconds(c.elapsed, c.scanned, c.blockCount)), c.label);
}

INSTANTIATE_TEST_SUITE_P(Scans, CompletionEstimate,
                         testing::Values(EstimateCase{60, 390625, 3906250, "Done in: 9:00"},  // 10% after a minute
                                         EstimateCase{45, 250, 1000, "Done in: 2:15"},        // 25% after 45 s
                                         EstimateCase{59, 500, 1000, "Done in: 0:59"},        // half-way after 59 s
                                         EstimateCase{10, 1000, 1000, "Done in: 0:00"},       // at the end
                                         EstimateCase{10, 1100, 1000, "Done in: 0:00"},    // read errors past the end
                                         EstimateCase{7200, 100, 200, "Done in: 120:00"},  // minutes are not wrapped
                                         EstimateCase{0, 0, 1000, "Done in: 0:00"}));      // nothing scanned yet

// Between 2^21 and 2^22 neighbouring floats are 0.25 apart, so the ratio moves to the nearest
// quarter before it is multiplied. The expected result is 6666665.5, where double precision
// throughout would give about 6666665.33.
TEST(CompletionEstimate, RatioIsRoundedToSinglePrecision) {
    // 10000001 / 3 is 3333333.67 in double precision, 3333333.75 in single precision.
    EXPECT_DOUBLE_EQ(remainingSeconds(2, 3, 10000001), 3333333.75 * 2 - 2);
}

// Rounding would turn 59.99 into 1:00 and 3599.5 into 60:00.
TEST(CompletionEstimate, FractionsOfSecondsAreDropped) {
    EXPECT_EQ(completionLabel("t", 59.99), "t: 0:59");
    EXPECT_EQ(completionLabel("t", 60.0), "t: 1:00");
    EXPECT_EQ(completionLabel("t", 3599.5), "t: 59:59");
}

// Converting NaN or infinity to an integer is undefined in C++, so these values have to be caught
// before minutes and seconds are split off.
TEST(CompletionEstimate, NegativeOrUndefinedShowsZero) {
    EXPECT_EQ(completionLabel("t", -30), "t: 0:00");
    EXPECT_EQ(completionLabel("t", std::numeric_limits<double>::quiet_NaN()), "t: 0:00");
    EXPECT_EQ(completionLabel("t", std::numeric_limits<double>::infinity()), "t: 0:00");
}

TEST(PercentScanned, WholePercentsAndOnlyTheEndIsAHundred) {
    EXPECT_EQ(percentScanned(320, 1000), 32);
    EXPECT_EQ(percentScanned(329.9, 1000), 32);      // cut, not rounded
    EXPECT_EQ(percentScanned(999999, 1000000), 99);  // not at the end yet
    EXPECT_EQ(percentScanned(1000, 1000), 100);
    EXPECT_EQ(percentScanned(1100, 1000), 100);  // read errors past the end
    EXPECT_EQ(percentScanned(0, 1000), 0);
    EXPECT_EQ(percentScanned(50, 0), 0);  // size unknown
}

}  // namespace
