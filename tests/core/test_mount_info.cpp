/*
 * Checks the parsing of the mount table and the list of volumes that findWholeMedia builds from
 * it. Recorded files stand in for the machine: the settings name a mount table and a sysfs tree
 * among the fixtures, and a command that prints a saved lsblk listing. Diagnostics are recorded,
 * so the tests can also compare what was reported. The last test uses the default settings and so
 * depends on the real machine.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "devices/mount_info.h"
#include "printers.h"
#include "recording_diagnostics.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = KELVARION_FIXTURES_DIR;

platform::DeviceSettings fixtureSettings(const std::string& lsblk, const std::string& mountinfo) {
    platform::DeviceSettings s;
    // cat prints the saved JSON in place of running lsblk, so the output is read through the same
    // command path.
    s.lsblkCommand = {"cat", (kFixtures / "lsblk" / lsblk).string()};
    s.mountInfoPath = kFixtures / "mountinfo" / mountinfo;
    s.sysfsRoot = kFixtures / "sysfs" / "machine";
    return s;
}

// The queries and the search get the same settings, so labels and mounts describe one machine.
VolumeList wholeMedia(const platform::DeviceSettings& settings, recordingDiagnostics& diag) {
    LsblkDiskQueries queries(settings);
    return findWholeMedia(queries, settings, diag);
}

}  // namespace

TEST(MountInfo, ParsesFieldsAndEscapes) {
    std::ifstream in(kFixtures / "mountinfo/edge_cases.mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    // Starts at a value that no count can have, so a parser that leaves it untouched fails the
    // test.
    int bad = -1;
    std::vector<MountEntry> mounts = parseMountInfo(text.str(), &bad);
    EXPECT_EQ(bad, 2);  // the cut line and the line without its separator
    ASSERT_EQ(mounts.size(), 5u);
    EXPECT_EQ(mounts[1].major, 8u);
    EXPECT_EQ(mounts[1].minor, 17u);
    EXPECT_EQ(mounts[1].mountPoint, "/media/ann/My Card");
    EXPECT_EQ(mounts[1].fsType, "vfat");
    EXPECT_EQ(mounts[1].source, "/dev/sdb1");
    EXPECT_EQ(mounts[1].id, 70u);
    EXPECT_EQ(mounts[2].superOptions, (std::vector<std::string>{"rw", "space_cache=v2"}));
    // Escapes are three octal digits: \134 is a backslash, \011 a tab and \040 a space.
    EXPECT_EQ(parseMountInfo("1 2 0:3 / /a\\134b\\011c rw - tmpfs x\\040y rw")[0].mountPoint, "/a\\b\tc");
    // A comma in an option's value is escaped twice: by the file system and by the table.
    const std::vector<MountEntry> overlay =
        parseMountInfo("9 1 0:41 /sub /m rw - overlay overlay rw,lowerdir=/l,upperdir=/u\\134\\054p,workdir=/w\\040x");
    ASSERT_EQ(overlay.size(), 1u);
    // \134\054 decodes to a backslash and a comma. That comma belongs to the value, so the option
    // must not end there, and the backslash is dropped.
    EXPECT_EQ(mountOption(overlay[0], "upperdir"), "/u,p");
    EXPECT_EQ(mountOption(overlay[0], "workdir"), "/w x");
    // Names match whole: "upper" does not find "upperdir".
    EXPECT_EQ(mountOption(overlay[0], "upper"), std::nullopt);
    // "rw" is present but has no value, so nullopt does not prove that an option is absent.
    EXPECT_EQ(mountOption(overlay[0], "rw"), std::nullopt);
    EXPECT_EQ(parseMountInfo("1 2 0:3 / /a rw - tmpfs x\\040y rw")[0].source, "x y");
}

TEST(FindWholeMedia, LocalBlockVolumesOnceInMountOrder) {
    recordingDiagnostics diag;
    VolumeList volumes = wholeMedia(fixtureSettings("usb_card_reader.json", "usb_card_reader.mountinfo"), diag);
    // proc, sysfs, devtmpfs, tmpfs, nfs, cifs and sshfs are not volumes; bind mounts repeat one.
    EXPECT_EQ(volumes, (VolumeList{{"system", "/dev/sda2"},
                                   {"EFI", "/dev/sda1"},
                                   {"No Name", "/dev/loop0"},
                                   {"Untitled", "/dev/sdb1"},
                                   {"kelvarion-setup", "/dev/sdb2"}}));
    // Skipping network and virtual file systems is normal and reports nothing.
    EXPECT_EQ(diag.errText, "");
}

TEST(FindWholeMedia, AnonymousNumbersUnknownDevicesAndBadLines) {
    recordingDiagnostics diag;
    VolumeList volumes = wholeMedia(fixtureSettings("usb_card_reader.json", "edge_cases.mountinfo"), diag);
    // btrfs and fuseblk are found by their source; sdc has no label in this listing.
    EXPECT_EQ(volumes, (VolumeList{{"system", "/dev/sda2"},
                                   {"Untitled", "/dev/sdb1"},
                                   {"kelvarion-setup", "/dev/sdb2"},
                                   {"No Name", "/dev/sdc"}}));
    // The whole text is compared, so a missing, repeated or reordered message fails.
    EXPECT_EQ(diag.errText,
              "PBHGetVolParmsSync returned 22\nPBHGetVolParmsSync returned 22\nPBHGetVolParmsSync returned 2\n");
}

TEST(FindWholeMedia, NoListingMeansNoNames) {
    recordingDiagnostics diag;
    platform::DeviceSettings settings = fixtureSettings("usb_card_reader.json", "builtin_sd_slot.mountinfo");
    // false prints nothing and exits with 1. The volumes still come from the mount table; only
    // their labels are lost.
    settings.lsblkCommand = {"false"};
    EXPECT_EQ(wholeMedia(settings, diag), (VolumeList{{"No Name", "/dev/sda2"}, {"No Name", "/dev/mmcblk0p1"}}));
}

TEST(FindWholeMedia, UnreadableMountTableIsReported) {
    recordingDiagnostics diag;
    platform::DeviceSettings settings = fixtureSettings("usb_card_reader.json", "does-not-exist");
    EXPECT_TRUE(wholeMedia(settings, diag).empty());
    // Only the file name is looked for, which leaves the wording of the message free.
    EXPECT_NE(diag.errText.find("does-not-exist"), std::string::npos);
}

TEST(FindWholeMedia, RunsOnThisMachine) {
    recordingDiagnostics diag;
    // The mounts here are unknown, so only the form of each record is checked, and an empty list
    // passes.
    platform::DeviceSettings settings;
    VolumeList volumes = wholeMedia(settings, diag);
    for (const VolumeRecord& v : volumes) {
        EXPECT_FALSE(v.name.empty());
        EXPECT_TRUE(v.path.starts_with("/dev/")) << v.path;
        EXPECT_TRUE(fs::exists(v.path)) << v.path;
    }
}
