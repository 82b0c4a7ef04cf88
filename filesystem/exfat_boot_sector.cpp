/*
 * Turns an exFAT boot region into a CardVolume. exfatVolumeFromBootSector checks the fields of one
 * sector without reading the card; regionAt reads all 12 sectors and adds the checksum test.
 * exfatVolumeAt tries the region at the volume's start, then the backup at each possible sector
 * size, and returns only a volume that regionAt accepted.
 */
#include "filesystem/exfat_boot_sector.h"

#include <cstring>
#include <vector>

#include "filesystem/little_endian.h"

namespace {

constexpr std::uint32_t kRegionSectors = 12;
constexpr std::uint32_t kMostClusterShift = 25;  // clusters of at most 32 MiB
constexpr std::uint32_t kMostClusters = 0xFFFFFFF5;

// The region at `at`, if its boot sector is sound, its sector size is the one asked for and
// its checksum agrees.
std::optional<CardVolume> regionAt(CardReader& card, std::uint64_t at, std::uint64_t start, std::uint32_t sectorBytes) {
    std::vector<std::uint8_t> region(std::size_t{kRegionSectors} * sectorBytes);
    if (!card.read(at, region.data(), region.size())) return std::nullopt;
    // The fields are offsets from the volume's start, so start is passed here even when the region
    // was read from the backup's place.
    auto volume = exfatVolumeFromBootSector(region.data(), region.size(), start, card.size());
    // The region was sized with sectorBytes, so a boot sector that states another size would put
    // the checksum sector elsewhere.
    if (!volume || volume->sectorBytes != sectorBytes) return std::nullopt;
    if (!exfatRegionChecksumAgrees(region.data(), sectorBytes)) return std::nullopt;
    return volume;
}

}  // namespace

std::optional<CardVolume> exfatVolumeFromBootSector(const std::uint8_t* b, std::size_t length, std::uint64_t start,
                                                    std::uint64_t cardBytes) {
    if (length < 512 || b[510] != 0x55 || b[511] != 0xAA) return std::nullopt;
    if (b[0] != 0xEB || b[1] != 0x76 || b[2] != 0x90 || std::memcmp(b + 3, "EXFAT   ", 8) != 0) return std::nullopt;
    for (std::size_t i = 11; i < 64; ++i) {
        if (b[i] != 0) return std::nullopt;  // where a FAT parameter block would be
    }
    const std::uint64_t volumeSectors = le64(b + 72);
    const std::uint32_t fatOffset = le32(b + 80);
    const std::uint32_t fatLength = le32(b + 84);
    const std::uint32_t heapOffset = le32(b + 88);
    const std::uint32_t clusters = le32(b + 92);
    const std::uint32_t rootCluster = le32(b + 96);
    const std::uint32_t sectorShift = b[108];
    const std::uint32_t clusterShift = b[109];
    const std::uint32_t fatCount = b[110];
    if (b[105] != 1) return std::nullopt;  // revision 1.x
    // The sector shift is tested first, which keeps the subtraction from wrapping. With 512-byte
    // sectors (shift 9) the cluster shift may be at most 16.
    if (sectorShift < 9 || sectorShift > 12 || clusterShift > kMostClusterShift - sectorShift) return std::nullopt;
    // Keeps the later shift of volumeSectors into bytes from losing high bits.
    if (volumeSectors > (UINT64_MAX >> sectorShift)) return std::nullopt;
    if (fatCount < 1 || fatCount > 2 || clusters == 0 || clusters > kMostClusters) return std::nullopt;
    const std::uint64_t sectorsPerCluster = std::uint64_t{1} << clusterShift;
    if (fatOffset < 24 || fatLength == 0) return std::nullopt;
    // The cluster heap must begin after every FAT; the sums are widened to 64 bits so that large
    // fields cannot wrap and pass.
    if (std::uint64_t{heapOffset} < std::uint64_t{fatOffset} + std::uint64_t{fatLength} * fatCount) return std::nullopt;
    if (std::uint64_t{heapOffset} + std::uint64_t{clusters} * sectorsPerCluster > volumeSectors) return std::nullopt;
    const std::uint32_t sectorBytes = std::uint32_t{1} << sectorShift;
    // Each cluster takes a 4-byte FAT entry, and two more precede cluster 2. One 512-byte FAT
    // sector therefore covers at most 126 clusters.
    if ((std::uint64_t{clusters} + 2) * 4 > std::uint64_t{fatLength} * sectorBytes) return std::nullopt;

    CardVolume volume;
    volume.kind = CardFileSystem::exfat;
    volume.start = start;
    volume.bytes = volumeSectors << sectorShift;
    volume.sectorBytes = sectorBytes;
    volume.clusterBytes = static_cast<std::uint32_t>(sectorsPerCluster << sectorShift);
    volume.fatStart = start + (std::uint64_t{fatOffset} << sectorShift);
    volume.fatBytes = std::uint64_t{fatLength} << sectorShift;
    volume.fatCount = fatCount;
    volume.dataStart = start + (std::uint64_t{heapOffset} << sectorShift);
    volume.clusterCount = clusters;
    volume.rootCluster = rootCluster;
    // Only the start of the data area must lie on the card; a volume that runs past the card's end
    // is still accepted.
    if (!volume.holdsCluster(rootCluster) || volume.dataStart >= cardBytes) return std::nullopt;
    return volume;
}

bool exfatRegionChecksumAgrees(const std::uint8_t* region, std::uint32_t sectorBytes) {
    std::uint32_t sum = 0;
    const std::size_t summed = std::size_t{kRegionSectors - 1} * sectorBytes;
    for (std::size_t i = 0; i < summed; ++i) {
        if (i == 106 || i == 107 || i == 112) continue;
        // Rotates the 32-bit sum right by one bit, then adds the byte, so the order of the bytes
        // counts.
        sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + region[i];
    }
    for (std::size_t i = summed; i < summed + sectorBytes; i += 4) {
        if (le32(region + i) != sum) return false;
    }
    return true;
}

std::optional<CardVolume> exfatVolumeAt(CardReader& card, std::uint64_t start) {
    std::uint8_t first[512];
    if (card.read(start, first, sizeof first)) {
        if (auto volume = exfatVolumeFromBootSector(first, sizeof first, start, card.size())) {
            // The first sector is read alone to learn the sector size, without which the region's
            // length is unknown.
            if (auto checked = regionAt(card, start, start, volume->sectorBytes)) return checked;
        }
    }
    // The backup region follows the first: its place depends on the sector size, which only
    // its own boot sector can tell.
    for (std::uint32_t sectorBytes = 512; sectorBytes <= 4096; sectorBytes *= 2) {
        // The backup would begin 6144 bytes in with 512-byte sectors and 49152 bytes in with
        // 4096-byte ones. A failed read or check just moves on to the next size.
        if (auto volume = regionAt(card, start + std::uint64_t{kRegionSectors} * sectorBytes, start, sectorBytes)) {
            volume->fromBackup = true;
            return volume;
        }
    }
    return std::nullopt;
}
