/*
 * Checks how writesOntoSource decides whether a destination lies on the drive being read. The
 * table tests pass device numbers with a made-up stat and read sysfs and the mount table from
 * fixtures, so their results do not depend on the machine's drives. The last two tests pass a path
 * with an open descriptor and default settings, and so ask the running system. An empty result
 * means no conflict, yes means the same source, and cannotTell means that neither could be
 * established.
 */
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
    // Zero-initialized, so that only the file type and st_rdev carry information. The number goes
    // in st_rdev, which names the device a node stands for; st_dev would be the file system
    // holding the node.
    struct stat st {};
    st.st_mode = S_IFBLK | 0660;
    st.st_rdev = makedev(major, minor);
    return st;
}

}  // namespace

// Each row gives the destination's device number, the opened source and the expected answer.
// Partitions count as their whole disk, so 8:18 against 8:17 is yes: both lie on 8:16. For 0:45
// the mount table gives /dev/sdb2, which is on 8:16 too, so the answer is yes for that disk and
// empty for 179:0.
TEST(SameDrive, DestinationDeviceAgainstChosenDrive) {
    struct Case {
        unsigned major, minor;
        struct stat source;
        std::optional<OntoSource> same;
        const char* why;
    };
    const auto yes = OntoSource::yes, cannotTell = OntoSource::cannotTell;
    // Left empty on purpose: the empty optional is the expected value for a different drive.
    const std::optional<OntoSource> no;
    for (Case c : {
             Case{8, 17, blockDevice(8, 17), yes, "the chosen partition itself"},
             Case{8, 17, blockDevice(8, 16), yes, "a partition of the chosen disk"},
             Case{8, 16, blockDevice(8, 17), yes, "the disk of the chosen partition"},
             Case{8, 18, blockDevice(8, 17), yes, "another partition of the same card"},
             Case{8, 2, blockDevice(8, 16), no, "the system disk"},
             Case{8, 2, blockDevice(8, 17), no, "the system disk, partition chosen"},
             Case{254, 0, blockDevice(8, 16), yes, "an encrypted volume on the card"},
             Case{254, 1, blockDevice(8, 17), no, "a logical volume on the system disk"},
             Case{254, 1, blockDevice(8, 0), yes, "a logical volume on the chosen disk"},
             Case{0, 45, blockDevice(8, 16), yes, "btrfs on the card, by the mount's source"},
             Case{0, 45, blockDevice(179, 0), no, "btrfs on the card, another drive chosen"},
             Case{0, 46, blockDevice(8, 32), yes, "fuseblk (NTFS) by the mount's source"},
             Case{0, 99, blockDevice(8, 16), cannotTell, "a file system that the mount table does not list"},
             Case{179, 1, blockDevice(179, 0), yes, "the SD card's partition"},
             Case{179, 9, blockDevice(179, 0), no, "the eMMC, SD card chosen"},
             Case{7, 0, blockDevice(7, 0), yes, "the loop device itself"},
             Case{8, 17, blockDevice(99, 99), cannotTell, "a device that the system does not list"},
         }) {
        EXPECT_EQ(writesOntoSource(makedev(c.major, c.minor), c.source, fixtureSettings()), c.same) << c.why;
    }
    // Neither a block device nor a file: nothing to compare.
    struct stat fifo {};
    // With a type other than block device or regular file the answer is empty, not cannotTell,
    // even though 8:17 is a known device.
    fifo.st_mode = S_IFIFO | 0600;
    EXPECT_EQ(writesOntoSource(makedev(8, 17), fifo, fixtureSettings()), std::nullopt);
}

// File systems on no block device are judged by what the mount table says holds them.
TEST(SameDrive, FileSystemsWithoutADeviceAreJudgedByWhatHoldsThem) {
    // Keeps the sysfs fixture and swaps only the mount table, whose entries the minors below refer
    // to.
    platform::DeviceSettings settings = fixtureSettings();
    settings.mountInfoPath = kFixtures / "mountinfo" / "same_drive.mountinfo";
    const auto cannotTell = OntoSource::cannotTell;
    const std::optional<OntoSource> no;
    struct Case {
        unsigned minor;
        std::optional<OntoSource> same;
        const char* why;
    };
    // Another machine or plain memory cannot be the local card, so those rows expect an empty
    // result. Where the data may end up on this machine and the holder cannot be traced, the row
    // expects cannotTell.
    for (Case c : {
             Case{50, no, "memory (tmpfs)"},
             Case{51, no, "NFS from another machine"},
             Case{52, cannotTell, "NFS from this machine, which may export the card"},
             Case{53, cannotTell, "SMB from this machine"},
             Case{54, cannotTell, "FUSE whose source names nothing (gvfs)"},
             Case{55, no, "an overlay without an upper folder: read-only"},
             Case{56, cannotTell, "an overlay whose upper folder is not there to examine"},
             Case{57, cannotTell, "FUSE on an archive that is not there to examine"},
             Case{58, cannotTell, "sshfs from this machine"},
             Case{59, no, "sshfs from another machine"},
         }) {
        // Major 0 is what Linux gives file systems without a block device of their own, so the
        // number alone cannot match the source 8:16.
        EXPECT_EQ(writesOntoSource(makedev(0, c.minor), blockDevice(8, 16), settings), c.same) << c.why;
    }
}

// Here the source is a regular file, so what counts is whether the destination is that very file,
// not whether both share a disk.
TEST(SameDrive, DiskImageNextToTheDestination) {
    // The process id keeps test processes running at the same time out of each other's folders.
    fs::path dir = fs::temp_directory_path() / ("kelvarion-same-" + std::to_string(getpid()));
    fs::create_directories(dir / "out");
    fs::path image = dir / "card.img";
    // The temporary stream is closed at the end of this statement, so the content is written
    // before the file is linked and opened.
    std::ofstream(image) << "image";
    fs::create_hard_link(image, dir / "out" / "same.img");
    const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    platform::DeviceSettings settings;  // the running system
    // The folders share a file system with the image and still give no conflict, since new files
    // there leave the image's own content alone.
    EXPECT_EQ(writesOntoSource(dir / "out", fd, settings), std::nullopt);
    EXPECT_EQ(writesOntoSource(dir, fd, settings), std::nullopt);
    EXPECT_EQ(writesOntoSource(image, fd, settings), OntoSource::yes);
    EXPECT_EQ(writesOntoSource(dir / "out" / "same.img", fd, settings), OntoSource::yes)
        << "a hard link is the image itself";
    // A destination that does not exist cannot be the image, so the result is empty, whereas an
    // invalid descriptor leaves the source unknown.
    EXPECT_EQ(writesOntoSource(dir / "missing", fd, settings), std::nullopt);
    EXPECT_EQ(writesOntoSource(dir / "out", -1, settings), OntoSource::cannotTell) << "no source to compare";
    close(fd);
    fs::remove_all(dir);
}

// Runs against the real root disk, so it skips where the root has no block device or the node
// cannot be opened, as without sufficient rights.
TEST(SameDrive, RootFolderOnItsOwnDisk) {
    struct stat st {};
    ASSERT_EQ(stat("/", &st), 0);
    platform::DeviceSettings settings;
    std::optional<std::string> name = blockDeviceName(st.st_dev, settings.sysfsRoot);
    if (!name) GTEST_SKIP() << "the root file system is not on a block device here";
    std::string disk = wholeDiskName(*name, settings.sysfsRoot);
    // Tries the root's own device and then its whole disk as the source; both must be recognized
    // as holding "/".
    for (const std::string& node : {"/dev/" + *name, "/dev/" + disk}) {
        const int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // The skip returns from the test at once, so a node that fails to open also ends the loop.
        if (fd < 0) GTEST_SKIP() << node << " does not open here";
        EXPECT_EQ(writesOntoSource(fs::path("/"), fd, settings), OntoSource::yes) << node;
        close(fd);
    }
}
