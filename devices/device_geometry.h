#pragma once
// Block size and block count of an open device or disk image.
#include <cstdint>

struct DeviceGeometry {
    std::uint32_t blockSize = 512;  // bytes per block; 512 when the device does not say
    std::uint64_t blockCount = 0;   // blocks on the device; 0 when it cannot be measured
    // False when the block-size query failed (callers print "Error getting preferred block
    // size"). A regular file (a disk image) has no block-size query: it is measured in
    // 512-byte blocks and counts as reported, since an image file is not an error.
    bool blockSizeReported = false;
};

// BLKSSZGET and BLKGETSIZE64 / block size on a block device; on a regular file 512 and
// file size / 512 (a partial last block is not counted). Any other descriptor, or -1:
// 512, not reported, and count 0.
DeviceGeometry deviceGeometry(int fd);
