// The old disk utility's plain-text output read into the drive list's dictionaries.
#include <gtest/gtest.h>

#include <filesystem>

#include "devices/disk_text.h"
#include "platform/whole_file.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string readFixture(const fs::path& relative) {
    return platform::readWholeFile(fs::path(KELVARION_FIXTURES_DIR) / relative).value_or(std::string());
}

}  // namespace

TEST(VolumeInfoText, CardVolume) {
    DeviceInfo info = parseVolumeInfoText(readFixture("diskutil/info_card_volume.txt"));
    EXPECT_EQ(info, (json{{"DeviceNode", "disk2s1"},
                          {"VolumeName", "Untitled"},
                          {"MediaType", "Generic"},
                          {"Protocol", "USB"},
                          {"Ejectable", 1}}));
}

TEST(VolumeInfoText, EmptyVolumeNameReadsTheNextLabel) {
    DeviceInfo info = parseVolumeInfoText(readFixture("diskutil/info_card_whole_disk.txt"));
    EXPECT_EQ(info["VolumeName"], "Partition Type:");
    EXPECT_EQ(info["DeviceNode"], "disk2");
    EXPECT_FALSE(info.contains("MediaName"));
}

TEST(VolumeInfoText, EjectableOnlyForYes) {
    struct Case {
        const char* ejectableLine;
        int ejectable;
    };
    for (Case c : {Case{"Ejectable: Yes\n", 1}, Case{"Ejectable:   Yes  \n", 1}, Case{"Ejectable: yes\n", 0},
                   Case{"Ejectable: No\n", 0}, Case{"Ejectable: Yes, Software\n", 0}, Case{"", 0}}) {
        std::string text = std::string(
                               "Device Node: /dev/disk3\nVolume Name: CARD\nMedia Type: Generic\n"
                               "Protocol: USB\n") +
                           c.ejectableLine;
        DeviceInfo info = parseVolumeInfoText(text);
        EXPECT_EQ(info["Ejectable"], c.ejectable) << text;
        EXPECT_EQ(info["DeviceNode"], "disk3") << text;
    }
}

TEST(VolumeInfoText, MissingLabelEndsTheBlock) {
    // Each label is searched from where the previous one was found: without "Volume Name:"
    // the scanner reaches the end and the later values are not read.
    DeviceInfo info = parseVolumeInfoText("Device Node: /dev/disk3\nEjectable: Yes\n");
    EXPECT_EQ(info["DeviceNode"], "disk3");
    EXPECT_EQ(info["Ejectable"], 0);
}

TEST(VolumeInfoText, LastDeviceBlockWins) {
    // The loop moves on at "Whole:", so a block that starts with it is read in the next round.
    std::string two =
        "Whole: Yes\nDevice Node: /dev/disk2\nVolume Name: FIRST\nMedia Type: Generic\n"
        "Protocol: USB\nEjectable: No\n"
        "Whole: No\nDevice Node: /dev/disk2s1\nVolume Name: SECOND\nMedia Type: Generic\n"
        "Protocol: SD\nEjectable: Yes\n";
    EXPECT_EQ(parseVolumeInfoText(two), (json{{"DeviceNode", "disk2s1"},
                                              {"VolumeName", "SECOND"},
                                              {"MediaType", "Generic"},
                                              {"Protocol", "SD"},
                                              {"Ejectable", 1}}));
}

TEST(VolumeInfoText, NextRoundStartsAtWhole) {
    // In the tool's own layout "Whole:" follows "Device Node:", so a second block whose
    // node line lies before the "Whole:" the first round stopped at is not read again.
    std::string two =
        readFixture("diskutil/info_card_whole_disk.txt") + "\n" + readFixture("diskutil/info_card_volume.txt");
    DeviceInfo info = parseVolumeInfoText(two);
    EXPECT_EQ(info["DeviceNode"], "disk2");
    EXPECT_EQ(info["VolumeName"], "Partition Type:");
}

TEST(VolumeInfoText, EmptyAndUnlabelledOutput) {
    EXPECT_EQ(parseVolumeInfoText(""), json::object());
    EXPECT_EQ(parseVolumeInfoText(" \n\t\n  "), json::object());
    EXPECT_EQ(parseVolumeInfoText("\xff\xfe garbage Device Node: /dev/disk9"), json::object());
    EXPECT_EQ(parseVolumeInfoText("nothing that the tool would print\n"),
              (json{{"DeviceNode", ""}, {"VolumeName", ""}, {"MediaType", ""}, {"Protocol", ""}, {"Ejectable", 0}}));
}

TEST(VolumesText, WholeDisksInOrder) {
    EXPECT_EQ(parseVolumesText(readFixture("diskutil/list.txt")), (json{{"WholeDisks", {"disk0", "disk1"}}}));
    EXPECT_EQ(parseVolumesText("/dev/disk0\n  0: GUID disk0\n/dev/disk1\n"),
              (json{{"WholeDisks", {"disk0", "disk1"}}}));
    EXPECT_EQ(parseVolumesText(""), (json{{"WholeDisks", json::array()}}));
    EXPECT_EQ(parseVolumesText("no devices here\n"), (json{{"WholeDisks", json::array()}}));
}
