#include "devices/disk_procs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "devices/device_geometry.h"

namespace {

// Only a block device or a regular file (a disk image) holds sectors to scan.
bool isScannable(const struct stat& info) { return S_ISBLK(info.st_mode) || S_ISREG(info.st_mode); }

std::string formatted(const char* format, int value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

int OpenDrive(const char* path, platform::Diagnostics& diagnostics) {
    int fd = -1;
    std::string problem;
    struct stat info {};
    if (std::strlen(path) > kMaxDevicePathBytes) {
        problem = std::strerror(ENAMETOOLONG);
    } else if (stat(path, &info) == 0 && !isScannable(info)) {
        // Refused unopened where the name already tells: opening some character devices
        // acts on the hardware (a watchdog starts, a tape rewinds).
        problem = kNotScannable;
    } else {
        // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; O_NOCTTY: a
        // terminal does not become the controlling one; O_CLOEXEC: the descriptor does not
        // leak into programs that the window starts.
        fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            problem = std::strerror(errno);
        } else if (fstat(fd, &info) != 0 || !isScannable(info)) {
            // What was opened decides, whatever the name pointed to a moment before.
            problem = kNotScannable;
        } else if (const int flags = fcntl(fd, F_GETFL); flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            problem = std::strerror(errno);
        }
    }
    if (!problem.empty()) {
        if (fd >= 0) close(fd);
        diagnostics.out(std::string("Error opening device ") + path + ": ");
        diagnostics.err(problem + "\n");
        return -1;
    }
    return fd;
}

int ReopenDrive(int fd, int extraFlags) {
    struct stat first {
    }, second{};
    if (fstat(fd, &first) != 0) return -1;
    if (!isScannable(first)) {
        errno = EINVAL;
        return -1;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int again = open(self.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | extraFlags);
    if (again < 0) return -1;
    const bool same = fstat(again, &second) == 0 && (first.st_mode & S_IFMT) == (second.st_mode & S_IFMT) &&
                      (S_ISBLK(first.st_mode) ? first.st_rdev == second.st_rdev
                                              : first.st_dev == second.st_dev && first.st_ino == second.st_ino);
    if (!same) {
        close(again);
        errno = EXDEV;
        return -1;
    }
    return again;
}

int CloseDrive(int fd, platform::Diagnostics& diagnostics) {
    diagnostics.log("closing drive");
    return close(fd);
}

StorageInfo storageInfoFor(std::uint32_t blockSize, std::uint64_t blockCount) {
    const std::uint64_t totalBytes = static_cast<std::uint64_t>(blockSize) * blockCount;
    const auto mebibytes = static_cast<std::int32_t>(totalBytes / 1048576);
    StorageInfo info;
    info.TotalSizeByte = mebibytes;
    info.mediaSize = formatted("%d MB", mebibytes);
    info.blockCount = blockCount;
    info.blockSize = formatted("%d bytes", static_cast<int>(blockSize));
    info.blockSizeBytes = blockSize;
    return info;
}

diskProcs::diskProcs(platform::Diagnostics& diagnostics) : diag(diagnostics) {}

int diskProcs::driveOpen(const std::string& path) {
    if (path.empty()) {
        diag.out("No proper media found.\n");
        return -1;
    }
    return OpenDrive(path.c_str(), diag);
}

std::optional<StorageInfo> diskProcs::getStorageSize(const std::string& path) {
    if (path.empty()) return std::nullopt;
    // A failed open has been reported; the queries below then fail on -1 and the device
    // is described as 512-byte blocks, 0 of them.
    const int fd = OpenDrive(path.c_str(), diag);
    const DeviceGeometry geometry = deviceGeometry(fd);
    if (!geometry.blockSizeReported) diag.out("Error getting preferred block size");
    diag.out(formatted("Media has block size of %d bytes.\n", static_cast<int>(geometry.blockSize)));
    const StorageInfo info = storageInfoFor(geometry.blockSize, geometry.blockCount);
    diag.out(formatted("Media has size of %d MB.\n", static_cast<int>(info.TotalSizeByte)));
    CloseDrive(fd, diag);
    return info;
}

void diskProcs::driveClose(int fd) { CloseDrive(fd, diag); }
