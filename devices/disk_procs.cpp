#include "devices/disk_procs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "devices/device_geometry.h"

namespace {

std::string formatted(const char* format, int value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

int OpenDrive(const char* path, platform::Diagnostics& diagnostics) {
    int fd = -1;
    if (std::strlen(path) > kMaxDevicePathBytes) {
        errno = ENAMETOOLONG;
    } else {
        // O_CLOEXEC: the device descriptor must not leak into programs that the window starts.
        fd = open(path, O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        const int error = errno;
        diagnostics.out(std::string("Error opening device ") + path + ": ");
        diagnostics.err(std::string(std::strerror(error)) + "\n");
        return -1;
    }
    return fd;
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
