#pragma once
// Size description of a device, as measured before a scan.
#include <cstdint>
#include <string>

struct StorageInfo {
    std::int64_t TotalSizeByte = 0;  // whole mebibytes, in spite of the name
    std::string mediaSize;           // "%d MB"
    std::uint64_t blockCount = 0;
    std::string blockSize;               // "%d bytes"
    std::uint32_t blockSizeBytes = 512;  // the block size as a number, for callers that compute with it
};
