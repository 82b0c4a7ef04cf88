#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fcntl.h>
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

// What fstat says of an open block device with these numbers.
struct stat blockDevice(unsigned major, unsigned minor) {
    struct stat st {};
    st.st_mode = S_IFBLK | 0660;
    st.st_rdev = makedev(major, minor);
    return st;
}

}  // namespace

TEST(SameDrive, DestinationDeviceAgainstChosenDrive) {
    struct Case {
        unsigned major, minor;
        struct stat source;
        bool same;
        const char* why;
    };
    for (Case c : {
             Case{8, 17, blockDevice(8, 17), true, "the chosen partition itself"},
             Case{8, 17, blockDevice(8, 16), true, "a partition of the chosen disk"},
             Case{8, 16, blockDevice(8, 17), true, "the disk of the chosen partition"},
             Case{8, 18, blockDevice(8, 17), true, "another partition of the same card"},
             Case{8, 2, blockDevice(8, 16), false, "the system disk"},
             Case{8, 2, blockDevice(8, 17), false, "the system disk, partition chosen"},
             Case{254, 0, blockDevice(8, 16), true, "an encrypted volume on the card"},
             Case{254, 1, blockDevice(8, 17), false, "a logical volume on the system disk"},
             Case{254, 1, blockDevice(8, 0), true, "a logical volume on the chosen disk"},
             Case{0, 45, blockDevice(8, 16), true, "btrfs on the card, by the mount's source"},
             Case{0, 45, blockDevice(179, 0), false, "btrfs on the card, another drive chosen"},
             Case{0, 99, blockDevice(8, 16), false, "no block device behind it (overlay)"},
             Case{179, 1, blockDevice(179, 0), true, "the SD card's partition"},
             Case{179, 9, blockDevice(179, 0), false, "the eMMC, SD card chosen"},
             Case{7, 0, blockDevice(7, 0), true, "the loop device itself"},
             Case{8, 17, blockDevice(99, 99), false, "a device that the system does not list"},
         }) {
        EXPECT_EQ(writesOntoSource(makedev(c.major, c.minor), c.source, fixtureSettings()), c.same) << c.why;
    }
    // Neither a block device nor a file: nothing to compare.
    struct stat fifo {};
    fifo.st_mode = S_IFIFO | 0600;
    EXPECT_FALSE(writesOntoSource(makedev(8, 17), fifo, fixtureSettings()));
}

TEST(SameDrive, DiskImageNextToTheDestination) {
    fs::path dir = fs::temp_directory_path() / ("kelvarion-same-" + std::to_string(getpid()));
    fs::create_directories(dir / "out");
    fs::path image = dir / "card.img";
    std::ofstream(image) << "image";
    fs::create_hard_link(image, dir / "out" / "same.img");
    const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    platform::DeviceSettings settings;  // the running system
    EXPECT_FALSE(writesOntoSource(dir / "out", fd, settings));
    EXPECT_FALSE(writesOntoSource(dir, fd, settings));
    EXPECT_TRUE(writesOntoSource(image, fd, settings));
    EXPECT_TRUE(writesOntoSource(dir / "out" / "same.img", fd, settings)) << "a hard link is the image itself";
    EXPECT_FALSE(writesOntoSource(dir / "missing", fd, settings));
    EXPECT_FALSE(writesOntoSource(dir / "out", -1, settings));
    close(fd);
    fs::remove_all(dir);
}

TEST(SameDrive, RootFolderOnItsOwnDisk) {
    struct stat st {};
    ASSERT_EQ(stat("/", &st), 0);
    platform::DeviceSettings settings;
    std::optional<std::string> name = blockDeviceName(st.st_dev, settings.sysfsRoot);
    if (!name) GTEST_SKIP() << "the root file system is not on a block device here";
    std::string disk = wholeDiskName(*name, settings.sysfsRoot);
    for (const std::string& node : {"/dev/" + *name, "/dev/" + disk}) {
        const int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) GTEST_SKIP() << node << " does not open here";
        EXPECT_TRUE(writesOntoSource(fs::path("/"), fd, settings)) << node;
        close(fd);
    }
}
