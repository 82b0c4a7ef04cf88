/*
 * Turns the parameter block of a FAT boot sector into a CardVolume: the byte offsets of the
 * tables, root and data area, and the cluster count. Range checks come first, because the later
 * arithmetic divides by and subtracts the fields they cover. The kind is settled next, then the
 * cluster count is cut to what the table can describe, and only then is the root located. A second
 * entry point reads the sector from the card and falls back to the FAT32 backup copy, running it
 * through the same checks.
 */
#include "filesystem/fat_boot_sector.h"

#include <array>
#include <bit>

#include "filesystem/little_endian.h"

namespace {

constexpr std::uint32_t kBackupBootSector = 6;
// Fewer clusters than these make a FAT12, then a FAT16 volume (the count decides the type,
// except that a FAT32 parameter block has no 16-bit FAT size).
constexpr std::uint32_t kFat12Clusters = 4085;
constexpr std::uint32_t kFat16Clusters = 65525;
constexpr std::uint32_t kMostFat32Clusters = 0x0FFFFFF5;

bool powerOfTwo(std::uint32_t value) { return value != 0 && std::has_single_bit(value); }

}  // namespace

std::optional<CardVolume> fatVolumeFromBootSector(const std::uint8_t* b, std::size_t length, std::uint64_t start,
                                                  std::uint64_t cardBytes) {
    if (length < 512 || b[510] != 0x55 || b[511] != 0xAA) return std::nullopt;
    if (b[0] != 0xEB && b[0] != 0xE9) return std::nullopt;  // the jump to the boot code
    const std::uint32_t sectorBytes = le16(b + 11);
    const std::uint32_t sectorsPerCluster = b[13];
    const std::uint32_t reserved = le16(b + 14);
    const std::uint32_t fatCount = b[16];
    const std::uint32_t rootEntries = le16(b + 17);
    // The 16-bit count wins when it is not zero; larger volumes leave it 0 and use the 32-bit
    // field at offset 32.
    const std::uint32_t totalSectors = le16(b + 19) != 0 ? le16(b + 19) : le32(b + 32);
    const std::uint8_t media = b[21];
    const std::uint32_t fatSectors16 = le16(b + 22);
    const std::uint32_t fatSectors = fatSectors16 != 0 ? fatSectors16 : le32(b + 36);
    if (sectorBytes < 512 || sectorBytes > 4096 || !powerOfTwo(sectorBytes)) return std::nullopt;
    if (sectorsPerCluster > 128 || !powerOfTwo(sectorsPerCluster)) return std::nullopt;
    if (reserved == 0 || fatCount < 1 || fatCount > 2 || fatSectors == 0 || totalSectors == 0) return std::nullopt;
    if (media != 0xF0 && media < 0xF8) return std::nullopt;

    // A zero 16-bit FAT size alone marks FAT32, whatever the cluster count turns out to be.
    const bool fat32 = fatSectors16 == 0;
    if (fat32 && (rootEntries != 0 || le16(b + 42) != 0)) return std::nullopt;  // FAT32 has no fixed root; version 0.0
    if (!fat32 && rootEntries == 0) return std::nullopt;
    // Rounded up to whole sectors: 512 entries take 16384 bytes, or 32 sectors of 512. FAT32 has 0
    // entries here and so gets 0 sectors.
    const std::uint32_t rootSectors = (rootEntries * 32 + sectorBytes - 1) / sectorBytes;
    const std::uint64_t dataSector = std::uint64_t{reserved} + std::uint64_t{fatCount} * fatSectors + rootSectors;
    // Keeps the unsigned subtraction below from wrapping.
    if (dataSector >= totalSectors) return std::nullopt;
    std::uint64_t clusters = (totalSectors - dataSector) / sectorsPerCluster;

    CardVolume volume;
    if (fat32) {
        volume.kind = CardFileSystem::fat32;
    } else {
        // The kind comes from the count as the sector gives it, before the limits below reduce it.
        volume.kind = clusters < kFat12Clusters ? CardFileSystem::fat12 : CardFileSystem::fat16;
    }
    // No more clusters than the FAT has entries for (its first two entries are no clusters).
    const std::uint64_t fatBytes = std::uint64_t{fatSectors} * sectorBytes;
    // FAT12 packs two entries into three bytes: 9 sectors of 512 are 4608 bytes, so 3072 entries
    // and at most 3070 clusters.
    const std::uint64_t entries = volume.kind == CardFileSystem::fat12   ? fatBytes * 2 / 3
                                  : volume.kind == CardFileSystem::fat16 ? fatBytes / 2
                                                                         : fatBytes / 4;
    if (entries <= 2) return std::nullopt;
    if (clusters > entries - 2) clusters = entries - 2;
    if (volume.kind == CardFileSystem::fat16 && clusters >= kFat16Clusters) clusters = kFat16Clusters - 1;
    if (clusters == 0 || clusters > kMostFat32Clusters) return std::nullopt;

    volume.start = start;
    volume.bytes = std::uint64_t{totalSectors} * sectorBytes;
    volume.sectorBytes = sectorBytes;
    volume.clusterBytes = sectorBytes * sectorsPerCluster;
    volume.fatStart = start + std::uint64_t{reserved} * sectorBytes;
    volume.fatBytes = fatBytes;
    volume.fatCount = fatCount;
    volume.dataStart = start + dataSector * sectorBytes;
    volume.clusterCount = static_cast<std::uint32_t>(clusters);
    // Only the start of the data area must lie on the card. The volume's full size is not
    // compared, so an image cut short still gives a volume.
    if (volume.dataStart >= cardBytes) return std::nullopt;
    if (fat32) {
        volume.rootCluster = le32(b + 44);
        // Needs the cluster count set above, since the root's first cluster must be one of the
        // volume's own.
        if (!volume.holdsCluster(volume.rootCluster)) return std::nullopt;
    } else {
        volume.rootStart = volume.fatStart + std::uint64_t{fatCount} * fatBytes;
        volume.rootBytes = rootEntries * 32;
    }
    return volume;
}

std::optional<CardVolume> fatVolumeAt(CardReader& card, std::uint64_t start) {
    std::array<std::uint8_t, 512> sector{};
    if (card.read(start, sector.data(), sector.size())) {
        if (auto volume = fatVolumeFromBootSector(sector.data(), sector.size(), start, card.size())) return volume;
    }
    // The backup lies in sector 6 of the volume's own sector size, which only it can tell.
    for (std::uint32_t sectorBytes = 512; sectorBytes <= 4096; sectorBytes *= 2) {
        // Tries byte 3072, 6144, 12288 and 24576 of the volume in turn. A read that fails only
        // rules out that sector size.
        if (!card.read(start + std::uint64_t{kBackupBootSector} * sectorBytes, sector.data(), sector.size())) continue;
        auto volume = fatVolumeFromBootSector(sector.data(), sector.size(), start, card.size());
        // The size in the sector must be the one that led to it. The volume's own start is passed
        // above, not the backup's place, so the offsets come out as they would from the first
        // sector.
        if (volume && volume->kind == CardFileSystem::fat32 && volume->sectorBytes == sectorBytes &&
            le16(sector.data() + 50) == kBackupBootSector) {
            volume->fromBackup = true;
            return volume;
        }
    }
    return std::nullopt;
}
