/*
 * Checks how a drive is opened, measured, reopened and closed, with a recordingDiagnostics
 * collecting the messages so that their text and order can be compared. Plain image files in a
 * scratchDir stand for drives wherever that is enough; tests of real block devices attach such an
 * image to a loopDevice and skip when none can be made. Measuring goes from an open descriptor
 * through deviceGeometry to a block size and count, which storageInfoFor turns into whole
 * mebibytes and display texts.
 */
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "devices/device_geometry.h"
#include "devices/disk_procs.h"
#include "loop_device.h"
#include "recording_diagnostics.h"
#include "scratch_dir.h"

namespace {

// A sparse disk image of blockCount 512-byte blocks.
std::filesystem::path sparseImage(const scratchDir& dir, std::uint64_t blockCount, std::uint64_t extraBytes = 0) {
    const auto image = dir / "card.img";
    // The file has to exist first, because resize_file throws on a missing path. With 2048 blocks
    // and 511 extra bytes the image becomes 1049087 bytes long, one byte short of another block.
    std::ofstream(image).close();
    std::filesystem::resize_file(image, blockCount * 512 + extraBytes);
    return image;
}

// One row gives the two inputs and the expected results. The expected mebibytes are compared with
// TotalSizeByte, which counts mebibytes in spite of its name.
struct MeasureCase {
    std::uint32_t blockSize;
    std::uint64_t blockCount;
    std::int64_t mebibytes;
    const char* mediaSize;
    const char* blockSizeText;
};

class StorageInfoFor : public testing::TestWithParam<MeasureCase> {};

TEST_P(StorageInfoFor, GivesWholeMebibytesAndTheirTexts) {
    const MeasureCase& c = GetParam();
    const StorageInfo info = storageInfoFor(c.blockSize, c.blockCount);
    EXPECT_EQ(info.TotalSizeByte, c.mebibytes);
    EXPECT_EQ(info.mediaSize, c.mediaSize);
    EXPECT_EQ(info.blockCount, c.blockCount);
    EXPECT_EQ(info.blockSize, c.blockSizeText);
    EXPECT_EQ(info.blockSizeBytes, c.blockSize);
}

// The size is rounded down: 3906250 blocks of 512 bytes are 2000000000 bytes, or 1907.3 MiB,
// giving 1907. 2047 blocks fall one short of a mebibyte and give 0, and 2048 give exactly 1.
INSTANTIATE_TEST_SUITE_P(
    Cards, StorageInfoFor,
    testing::Values(MeasureCase{512, 3906250, 1907, "1907 MB", "512 bytes"},
                    MeasureCase{512, 15523840, 7580, "7580 MB", "512 bytes"},
                    MeasureCase{512, 2047, 0, "0 MB", "512 bytes"}, MeasureCase{512, 2048, 1, "1 MB", "512 bytes"},
                    MeasureCase{4096, 256, 1, "1 MB", "4096 bytes"}, MeasureCase{512, 0, 0, "0 MB", "512 bytes"},
                    // 2^31 MiB does not fit the signed 32-bit count: it wraps.
                    MeasureCase{4096, std::uint64_t{1} << 39, INT32_MIN, "-2147483648 MB", "4096 bytes"}));

TEST(GetStorageSize, MeasuresAnImageFileInHalfKibibyteBlocks) {
    scratchDir dir;
    const auto image = sparseImage(dir, 3906250);
    recordingDiagnostics diagnostics;
    diskProcs procs(diagnostics);

    const std::optional<StorageInfo> info = procs.getStorageSize(image.string());

    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->TotalSizeByte, 1907);
    EXPECT_EQ(info->mediaSize, "1907 MB");
    EXPECT_EQ(info->blockCount, 3906250u);
    EXPECT_EQ(info->blockSize, "512 bytes");
    // An image file is no error: the block-size complaint is not printed for it.
    EXPECT_EQ(diagnostics.outText, "Media has block size of 512 bytes.\nMedia has size of 1907 MB.\n");
    EXPECT_EQ(diagnostics.errText, "");
    EXPECT_EQ(diagnostics.logLines, std::vector<std::string>{"closing drive"});
}

TEST(GetStorageSize, DoesNotCountAPartialLastBlock) {
    scratchDir dir;
    const auto image = sparseImage(dir, 2048, 511);
    recordingDiagnostics diagnostics;
    const auto info = diskProcs(diagnostics).getStorageSize(image.string());
    ASSERT_TRUE(info.has_value());
    // The 511 trailing bytes do not fill a block, so the count stays at 2048 instead of rounding
    // up to 2049.
    EXPECT_EQ(info->blockCount, 2048u);
    EXPECT_EQ(info->TotalSizeByte, 1);
}

TEST(GetStorageSize, ReportsADeviceThatDoesNotOpenAndStillDescribesIt) {
    scratchDir dir;
    const std::string missing = (dir / "rdisk9").string();
    recordingDiagnostics diagnostics;

    const auto info = diskProcs(diagnostics).getStorageSize(missing);

    // A failed open still yields a result, with 512-byte blocks and a count of 0, so callers
    // cannot take has_value() as proof that the drive was opened.
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->blockSize, "512 bytes");
    EXPECT_EQ(info->blockSizeBytes, 512u);
    EXPECT_EQ(info->blockCount, 0u);
    EXPECT_EQ(info->TotalSizeByte, 0);
    EXPECT_EQ(diagnostics.outText, "Error opening device " + missing +
                                       ": Error getting preferred block size"
                                       "Media has block size of 512 bytes.\nMedia has size of 0 MB.\n");
    // The system's own text for the error number is looked up here, so the test does not depend on
    // its wording.
    EXPECT_EQ(diagnostics.errText, std::string(std::strerror(ENOENT)) + "\n");
    EXPECT_EQ(diagnostics.logLines, std::vector<std::string>{"closing drive"});
    // The open's two parts come first, the device is closed after the size line.
    EXPECT_EQ(diagnostics.inOrder,
              (std::vector<std::string>{
                  "out: Error opening device " + missing + ": ", "err: " + std::string(std::strerror(ENOENT)) + "\n",
                  "out: Error getting preferred block size", "out: Media has block size of 512 bytes.\n",
                  "out: Media has size of 0 MB.\n", "log: closing drive"}));
}

TEST(GetStorageSize, EmptyPathGivesNothingAndPrintsNothing) {
    recordingDiagnostics diagnostics;
    // Unlike a path that fails to open, an empty one gives no result at all. It also prints
    // nothing, although driveOpen itself answers an empty path with a message.
    EXPECT_FALSE(diskProcs(diagnostics).getStorageSize("").has_value());
    EXPECT_EQ(diagnostics.outText, "");
    EXPECT_EQ(diagnostics.errText, "");
    EXPECT_TRUE(diagnostics.logLines.empty());
}

TEST(DriveOpen, EmptyPathSaysNoMediaAndOpensNothing) {
    recordingDiagnostics diagnostics;
    EXPECT_EQ(diskProcs(diagnostics).driveOpen(""), -1);
    EXPECT_EQ(diagnostics.outText, "No proper media found.\n");
    EXPECT_EQ(diagnostics.errText, "");
}

TEST(DriveOpen, OpensReadOnlyAndKeepsTheDescriptorFromChildPrograms) {
    scratchDir dir;
    const auto image = sparseImage(dir, 10);
    recordingDiagnostics diagnostics;
    diskProcs procs(diagnostics);

    const int fd = procs.driveOpen(image.string());

    ASSERT_GE(fd, 0);
    // O_ACCMODE masks out the other status flags, leaving only the access mode to compare.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK);  // reads wait for the device
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(diagnostics.outText, "");
    procs.driveClose(fd);
    // fcntl fails on a number that is no longer open, which shows that driveClose really released
    // the descriptor.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(diagnostics.logLines, std::vector<std::string>{"closing drive"});
}

TEST(DriveOpen, RefusesAPathOfMoreThan1023Bytes) {
    scratchDir dir;
    const std::string image = sparseImage(dir, 10).string();
    // The same file, reached through extra slashes: 1023 bytes open, 1024 do not.
    const std::string longest = std::string(1024 - image.size(), '/') + image.substr(1);
    // The padding is 1024 minus the image path's length, and substr(1) drops that path's own
    // leading slash, so longest has 1023 bytes whatever the scratch directory is called. One more
    // slash makes 1024 and still names the same file, so only the length can cause the refusal.
    const std::string tooLong = "/" + longest;
    ASSERT_EQ(longest.size(), 1023u);
    recordingDiagnostics diagnostics;
    diskProcs procs(diagnostics);

    const int fd = procs.driveOpen(longest);
    EXPECT_GE(fd, 0);
    procs.driveClose(fd);

    EXPECT_EQ(procs.driveOpen(tooLong), -1);
    EXPECT_EQ(diagnostics.outText, "Error opening device " + tooLong + ": ");
    EXPECT_EQ(diagnostics.errText, std::string(std::strerror(ENAMETOOLONG)) + "\n");
}

TEST(DriveOpen, WithoutTheRightsFailsWithThePermissionErrorText) {
    scratchDir dir;
    // Declared after dir, the device is destroyed before the directory that holds its image.
    loopDevice device(sparseImage(dir, 64));
    if (!device.valid()) GTEST_SKIP() << "no loop device (needs root and losetup)";
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The open runs in a child that has given up root for good; it sends back what it saw.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        // Groups must go before the user id: once setuid has given up root, the process may no
        // longer change them. Exit code 2 marks a failure here and 3 an incomplete write to the
        // pipe, so the parent's status message tells them apart. _exit skips the destructors and
        // exit handlers that the child inherited from the test process.
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
        recordingDiagnostics diagnostics;
        const int fd = diskProcs(diagnostics).driveOpen(device.path());
        const std::string seen = std::to_string(fd) + "|" + diagnostics.outText + "|" + diagnostics.errText;
        _exit(write(fds[1], seen.data(), seen.size()) == static_cast<ssize_t>(seen.size()) ? 0 : 3);
    }
    // The read loop below ends only when no write end is open any more, so the parent has to drop
    // its own copy or it would wait for ever.
    close(fds[1]);
    std::string seen;
    char buffer[512];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;)
        seen.append(buffer, static_cast<std::size_t>(got));
    close(fds[0]);
    int status = 0;
    // The pipe is drained before the wait, so the child cannot be stuck writing while the parent
    // waits for it.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_EQ(seen, "-1|Error opening device " + device.path() + ": |" + std::strerror(EACCES) + "\n");
}

// Covers a FIFO, a symbolic link to it, a character device and a directory. All of them get a
// fixed text instead of a system error text, since the refusal is about the kind of file.
TEST(DriveOpen, RefusesWhatIsNeitherABlockDeviceNorAnImageWithoutWaiting) {
    scratchDir dir;
    const auto fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // no writer: a blocking open would wait for ever
    std::filesystem::create_symlink(fifo, dir / "link-to-fifo");
    for (const std::string& path :
         {fifo.string(), (dir / "link-to-fifo").string(), std::string("/dev/null"), dir.path().string()}) {
        SCOPED_TRACE(path);
        recordingDiagnostics diagnostics;
        EXPECT_EQ(diskProcs(diagnostics).driveOpen(path), -1);
        EXPECT_EQ(diagnostics.outText, "Error opening device " + path + ": ");
        EXPECT_EQ(diagnostics.errText, "neither a block device nor a disk image file\n");
    }
}

// The second descriptor is of the very file the first reads, even when its name has been given
// to another file since; read-only and direct on a block device, and nothing for a descriptor
// that is not a drive's.
TEST(ReopenDrive, OpensTheFileTheDescriptorReadsNotWhatItsPathNamesNow) {
    scratchDir dir;
    const auto image = sparseImage(dir, 8);
    recordingDiagnostics diagnostics;
    const int fd = OpenDrive(image.c_str(), diagnostics);
    ASSERT_GE(fd, 0);
    std::filesystem::rename(image, dir / "moved.img");
    // The old name now leads to a different file, so reopening by path would find this one.
    std::ofstream(image) << "planted";
    const int again = ReopenDrive(fd, 0);
    ASSERT_GE(again, 0) << std::strerror(errno);
    struct stat first {
    }, second{};
    ASSERT_EQ(fstat(fd, &first), 0);
    ASSERT_EQ(fstat(again, &second), 0);
    // The moved image still exists beside the planted file, so its inode number cannot have been
    // reused and equal numbers mean the same file.
    EXPECT_EQ(second.st_ino, first.st_ino);
    EXPECT_EQ(fcntl(again, F_GETFL) & O_ACCMODE, O_RDONLY);
    close(again);
    close(fd);

    const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(ReopenDrive(folder, 0), -1);
    close(folder);

    loopDevice device(sparseImage(dir, 64));
    if (!device.valid()) GTEST_SKIP() << "no loop device (needs root and losetup)";
    const int drive = OpenDrive(device.path().c_str(), diagnostics);
    ASSERT_GE(drive, 0);
    // The second argument adds open flags; access must stay read-only with O_DIRECT set.
    const int direct = ReopenDrive(drive, O_DIRECT);
    ASSERT_GE(direct, 0) << std::strerror(errno);
    EXPECT_NE(fcntl(direct, F_GETFL) & O_DIRECT, 0);
    EXPECT_EQ(fcntl(direct, F_GETFL) & O_ACCMODE, O_RDONLY);
    close(direct);
    close(drive);
}

TEST(CloseDrive, LogsAndReturnsTheCloseResult) {
    scratchDir dir;
    const auto image = sparseImage(dir, 1);
    recordingDiagnostics diagnostics;
    const int fd = OpenDrive(image.c_str(), diagnostics);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(CloseDrive(fd, diagnostics), 0);
    // The descriptor is already closed, so close fails and -1 is passed on. The log line is
    // written all the same, which is why two are expected.
    EXPECT_EQ(CloseDrive(fd, diagnostics), -1);
    EXPECT_EQ(diagnostics.logLines, (std::vector<std::string>{"closing drive", "closing drive"}));
}

TEST(GetStorageSize, MeasuresABlockDeviceThroughItsGeometry) {
    for (const unsigned sectorSize : {512u, 4096u}) {
        scratchDir dir;
        const auto image = sparseImage(dir, 4096);  // 2 MiB
        loopDevice device(image, sectorSize);
        if (!device.valid()) GTEST_SKIP() << "no loop device (needs root and losetup)";
        recordingDiagnostics diagnostics;

        const auto info = diskProcs(diagnostics).getStorageSize(device.path());

        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->blockSizeBytes, sectorSize);
        EXPECT_EQ(info->blockSize, std::to_string(sectorSize) + " bytes");
        // The device keeps its 2 MiB whatever its sector size: 4096 blocks at 512 bytes, but 512
        // blocks at 4096 bytes.
        EXPECT_EQ(info->blockCount, 2u * 1024 * 1024 / sectorSize);
        EXPECT_EQ(info->TotalSizeByte, 2);
        EXPECT_EQ(diagnostics.outText,
                  "Media has block size of " + std::to_string(sectorSize) + " bytes.\nMedia has size of 2 MB.\n");
    }
}

TEST(DeviceGeometry, ImageFileIsMeasuredByItsSize) {
    scratchDir dir;
    const auto image = sparseImage(dir, 1000, 100);
    const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const DeviceGeometry geometry = deviceGeometry(fd);
    close(fd);
    EXPECT_TRUE(geometry.blockSizeReported);
    EXPECT_EQ(geometry.blockSize, 512u);
    EXPECT_EQ(geometry.blockCount, 1000u);
}

// When nothing can be measured, the geometry falls back to 512-byte blocks and a count of 0. Only
// blockSizeReported tells this from an empty image file, so callers must look at it before
// trusting the size.
TEST(DeviceGeometry, NoDeviceAndAPipeReportNoBlockSize) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    for (const int fd : {-1, pipeEnds[0]}) {
        const DeviceGeometry geometry = deviceGeometry(fd);
        EXPECT_FALSE(geometry.blockSizeReported) << fd;
        EXPECT_EQ(geometry.blockSize, 512u) << fd;
        EXPECT_EQ(geometry.blockCount, 0u) << fd;
    }
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

}  // namespace
