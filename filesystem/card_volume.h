#pragma once
// Where the parts of one FAT12/16/32 or exFAT volume lie on the card, as its boot sector (or
// the backup of it) gives them, every field checked. Offsets are card bytes.
#include <cstdint>
#include <optional>
#include <string_view>

enum class CardFileSystem { fat12, fat16, fat32, exfat };

// "FAT12", "FAT16", "FAT32", "exFAT".
std::string_view cardFileSystemName(CardFileSystem kind);

struct CardVolume {
    CardFileSystem kind = CardFileSystem::fat32;
    std::uint64_t start = 0;  // the volume's first byte: its boot sector
    std::uint64_t bytes = 0;  // its length, as the boot sector says
    std::uint32_t sectorBytes = 512;
    std::uint32_t clusterBytes = 0;
    std::uint64_t fatStart = 0;  // the first FAT
    std::uint64_t fatBytes = 0;  // the length of one FAT
    std::uint32_t fatCount = 0;
    std::uint64_t rootStart = 0;     // FAT12/16: the root folder's fixed area
    std::uint32_t rootBytes = 0;     //   and its length; 0 on FAT32 and exFAT
    std::uint32_t rootCluster = 0;   // FAT32 and exFAT: the root folder's first cluster
    std::uint64_t dataStart = 0;     // cluster 2, the first of the data area (exFAT: the cluster heap)
    std::uint32_t clusterCount = 0;  // the clusters 2 .. clusterCount + 1
    bool fromBackup = false;         // the first boot sector was damaged: its backup gave this

    bool isFat() const { return kind != CardFileSystem::exfat; }
    bool holdsCluster(std::uint64_t cluster) const { return cluster >= 2 && cluster - 2 < clusterCount; }
    // The first byte of a cluster the volume holds.
    std::uint64_t clusterStart(std::uint32_t cluster) const {
        return dataStart + std::uint64_t{cluster - 2} * clusterBytes;
    }
    // The clusters that hold this many bytes.
    std::uint64_t clustersFor(std::uint64_t bytes) const {
        return bytes / clusterBytes + (bytes % clusterBytes != 0 ? 1 : 0);
    }
    // The byte after the data area.
    std::uint64_t dataEnd() const { return dataStart + std::uint64_t{clusterCount} * clusterBytes; }
    // The cluster that begins at a card byte, or nothing when no cluster begins there.
    std::optional<std::uint32_t> clusterBeginningAt(std::uint64_t offset) const;
};
