/*
 * Pins the exact text that GoogleTest prints for the project's records, so that a failed
 * comparison can be read field by field. Records are passed through testing::PrintToString and the
 * whole string is compared, so a change to a field's name, order or format must be made here too.
 */
#include <gtest/gtest.h>

#include "printers.h"

// A failing comparison of these records names every field with its value.
TEST(Printers, ShowEveryFieldByName) {
    // The braces fill the first six fields in declaration order; the rest are set by name below to
    // non-zero values that differ, so swapped fields would show.
    FoundFileRecord record{7, "File0007.JPG", "150 kB", "no EXIF metadata", "JPG", 0};
    record.firstSector = 2048;
    record.sizeBytes = 153600;
    record.ending = FileEnding::deviceEnd;
    record.unreadableSectors = 3;
    EXPECT_EQ(
        testing::PrintToString(record),
        "FoundFileRecord{number 7, filename \"File0007.JPG\", filesize \"150 kB\", property \"no EXIF metadata\", "
        "extension \"JPG\", recover 0, firstSector 2048, sizeBytes 153600, ending device end, "
        "unreadableSectors 3}");
    EXPECT_EQ(testing::PrintToString(DriveItem{"  Untitled", 0, true, false}),
              "DriveItem{title \"  Untitled\", tag 0, enabled 1, bold 0}");
    EXPECT_EQ(testing::PrintToString(VolumeRecord{"Untitled", "/dev/sdb1"}),
              "VolumeRecord{name \"Untitled\", path \"/dev/sdb1\"}");
    // Only four header bytes are given and aggregate initialization zeroes the rest, hence the
    // twelve trailing 00. The wildcard prints as its plain byte value, 88.
    FormatRecord format{3, 1, "JPG", "JPEG picture", {0xFF, 0xD8, 0xFF, kHeaderWildcard}};
    EXPECT_EQ(testing::PrintToString(format),
              "FormatRecord{id 3, category 1, extension \"JPG\", memo \"JPEG picture\", "
              "header FF D8 FF 88 00 00 00 00 00 00 00 00 00 00 00 00}");
    EXPECT_EQ(testing::PrintToString(ScanProgress{1500, 4096, 2, 12.5, 40}),
              "ScanProgress{sectorsScanned 1500, blockCount 4096, badSectors 2, remainingSeconds 12.5, "
              "notReadSectors 40}");
    // Inside a container too, as a comparison of lists shows them.
    EXPECT_EQ(testing::PrintToString(VolumeList{{"a", "/dev/sdb"}}), "{ VolumeRecord{name \"a\", path \"/dev/sdb\"} }");
}
