/*
 * Measures an open descriptor by its kind: fstat for a regular file, ioctl queries for the rest. A
 * failed query leaves the default in place.
 */
#include "devices/device_geometry.h"

#include <linux/fs.h>
#include <stddef.h>  // size_t for the ioctl request macros
#include <sys/ioctl.h>
#include <sys/stat.h>

DeviceGeometry deviceGeometry(int fd) {
    DeviceGeometry geometry;
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) return geometry;

    if (S_ISREG(info.st_mode)) {
        // A disk image: no geometry queries, 512-byte blocks.
        geometry.blockSizeReported = true;
        geometry.blockCount = static_cast<std::uint64_t>(info.st_size) / geometry.blockSize;
        return geometry;
    }

    int sectorSize = 0;
    if (ioctl(fd, BLKSSZGET, &sectorSize) == 0 && sectorSize > 0) {
        geometry.blockSize = static_cast<std::uint32_t>(sectorSize);
        geometry.blockSizeReported = true;
    }
    std::uint64_t bytes = 0;
    // Needs the block size settled above: 1048576 bytes are 256 blocks of 4096, but 2048 of the
    // default 512.
    if (ioctl(fd, BLKGETSIZE64, &bytes) == 0) geometry.blockCount = bytes / geometry.blockSize;
    return geometry;
}
