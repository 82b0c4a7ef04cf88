/*
 * Names the file systems and turns a card offset back into a cluster number.
 */
#include "filesystem/card_volume.h"

std::string_view cardFileSystemName(CardFileSystem kind) {
    switch (kind) {
        case CardFileSystem::fat12: return "FAT12";
        case CardFileSystem::fat16: return "FAT16";
        case CardFileSystem::fat32: return "FAT32";
        case CardFileSystem::exfat: return "exFAT";
    }
    return "FAT";
}

std::optional<std::uint32_t> CardVolume::clusterBeginningAt(std::uint64_t offset) const {
    // The range is tested before the subtraction, which would wrap for an offset below dataStart;
    // a zero cluster size would divide by zero.
    if (offset < dataStart || offset >= dataEnd() || clusterBytes == 0) return std::nullopt;
    const std::uint64_t into = offset - dataStart;
    if (into % clusterBytes != 0) return std::nullopt;
    return static_cast<std::uint32_t>(into / clusterBytes + 2);
}
