#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "devices/same_drive.h"
#include "devices/sysfs_block.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = KELVARION_FIXTURES_DIR;

platform::DeviceSettings fixtureSettings() {
    platform::DeviceSettings s;
    s.sysfsRoot = kFixtures / "sysfs" / "machine";
    s.mountInfoPath = kFixtures / "mountinfo" / "edge_cases.mountinfo";  // btrfs 0:45 on /dev/sdb2
    return s;
}

}  // namespace

TEST(SameDrive, DestinationDeviceAgainstChosenDrive) {
    struct Case { unsigned major, minor; const char* source; bool same; const char* why; };
    for (Case c : {
             Case{8, 17, "/dev/sdb1", true, "the chosen partition itself"},
             Case{8, 17, "/dev/sdb", true, "a partition of the chosen disk"},
             Case{8, 16, "/dev/sdb1", true, "the disk of the chosen partition"},
             Case{8, 18, "/dev/sdb1", true, "another partition of the same card"},
             Case{8, 2, "/dev/sdb", false, "the system disk"},
             Case{8, 2, "/dev/sdb1", false, "the system disk, partition chosen"},
             Case{254, 0, "/dev/sdb", true, "an encrypted volume on the card"},
             Case{254, 1, "/dev/sdb1", false, "a logical volume on the system disk"},
             Case{254, 1, "/dev/sda", true, "a logical volume on the chosen disk"},
             Case{0, 45, "/dev/sdb", true, "btrfs on the card, by the mount's source"},
             Case{0, 45, "/dev/mmcblk0", false, "btrfs on the card, another drive chosen"},
             Case{0, 99, "/dev/sdb", false, "no block device behind it (overlay)"},
             Case{179, 1, "/dev/mmcblk0", true, "the SD card's partition"},
             Case{179, 9, "/dev/mmcblk0", false, "the eMMC, SD card chosen"},
             Case{7, 0, "/dev/loop0", true, "the loop device itself"},
             Case{8, 17, "/srv/images/card.img", false, "on the card, scanning an image of it"},
             Case{259, 0, "/srv/images/card.img", true, "inside the image, through its loop device"},
             Case{259, 0, "/srv/images/other.img", false, "inside another image"},
         }) {
        EXPECT_EQ(writesOntoSource(makedev(c.major, c.minor), c.source, fixtureSettings()), c.same) << c.why;
    }
}

TEST(SameDrive, DiskImageNextToTheDestination) {
    fs::path dir = fs::temp_directory_path() / ("kelvarion-same-" + std::to_string(getpid()));
    fs::create_directories(dir / "out");
    fs::path image = dir / "card.img";
    std::ofstream(image) << "image";
    platform::DeviceSettings settings;  // the running system
    EXPECT_FALSE(writesOntoSource(dir / "out", image.string(), settings));
    EXPECT_FALSE(writesOntoSource(dir, image.string(), settings));
    EXPECT_TRUE(writesOntoSource(image, image.string(), settings));
    EXPECT_FALSE(writesOntoSource(dir / "missing", "/dev/sdb", settings));
    fs::remove_all(dir);
}

TEST(SameDrive, RootFolderOnItsOwnDisk) {
    struct stat st {};
    ASSERT_EQ(stat("/", &st), 0);
    platform::DeviceSettings settings;
    std::optional<std::string> name = blockDeviceName(st.st_dev, settings.sysfsRoot);
    if (!name) GTEST_SKIP() << "the root file system is not on a block device here";
    std::string disk = wholeDiskName(*name, settings.sysfsRoot);
    EXPECT_TRUE(writesOntoSource(fs::path("/"), "/dev/" + *name, settings));
    EXPECT_TRUE(writesOntoSource(fs::path("/"), "/dev/" + disk, settings));
}
