/*
 * Follows cluster chains through the allocation table of a FAT or exFAT volume. A chain asks for
 * one entry per link, an entry is put together from single bytes, and each byte comes from a
 * cached sector of the first table copy that reads. All chains draw on one budget of links, set at
 * construction and never refilled, so the result of a late call can depend on those before it.
 */
#include "filesystem/fat_table.h"

#include <algorithm>

namespace {

constexpr std::size_t kMostCachedSectors = 4096;
constexpr std::uint64_t kLinksPerCluster = 4;
constexpr std::uint64_t kMostLinks = std::uint64_t{1} << 24;

}  // namespace

// A volume of 1000 clusters gets 4 * (1000 + 1024) = 8096 links; the extra 1024 leaves small
// volumes some room.
fatTable::fatTable(CardReader& card, const CardVolume& volume)
    : card(card),
      volume(volume),
      linksLeft(std::min(kLinksPerCluster * (std::uint64_t{volume.clusterCount} + 1024), kMostLinks)) {}

const std::uint8_t* fatTable::sectorAt(std::uint64_t index, std::uint32_t copy) {
    // Keeps the two copies of a sector apart as long as copy is 0 or 1: sector 5 has key 10 in the
    // first and 11 in the second.
    const std::uint64_t key = index * 2 + copy;
    auto found = sectors.find(key);
    if (found != sectors.end()) return found->second.data();
    // Emptying the cache ends the life of pointers returned earlier, so a caller must take its
    // byte before asking for another sector.
    if (sectors.size() >= kMostCachedSectors) sectors.clear();
    std::vector<std::uint8_t> bytes(volume.sectorBytes);
    const std::uint64_t at = volume.fatStart + std::uint64_t{copy} * volume.fatBytes + index * volume.sectorBytes;
    if (!card.read(at, bytes.data(), bytes.size())) return nullptr;
    return sectors.emplace(key, std::move(bytes)).first->second.data();
}

std::optional<std::uint8_t> fatTable::byteAt(std::uint64_t offset) {
    // Without this an offset past the first table would read on into whatever follows it.
    if (offset >= volume.fatBytes) return std::nullopt;
    const std::uint64_t index = offset / volume.sectorBytes;
    for (std::uint32_t copy = 0; copy < volume.fatCount; ++copy) {
        if (const std::uint8_t* sector = sectorAt(index, copy)) return sector[offset % volume.sectorBytes];
    }
    return std::nullopt;
}

std::optional<std::uint32_t> fatTable::entry(std::uint32_t cluster) {
    const std::uint64_t c = cluster;
    // FAT12 entries are 1.5 bytes long: cluster 4 starts at byte 6 and takes the low 12 bits,
    // cluster 5 at byte 7 and takes the high 12.
    const std::uint64_t first = volume.kind == CardFileSystem::fat12   ? c + c / 2
                                : volume.kind == CardFileSystem::fat16 ? c * 2
                                                                       : c * 4;
    const int width = volume.kind == CardFileSystem::fat12 ? 2 : volume.kind == CardFileSystem::fat16 ? 2 : 4;
    std::uint32_t value = 0;
    // Going byte by byte lets an entry straddle two sectors, as that of FAT12 cluster 341 does at
    // bytes 511 and 512.
    for (int i = 0; i < width; ++i) {
        const auto byte = byteAt(first + static_cast<std::uint64_t>(i));
        if (!byte) return std::nullopt;
        value |= std::uint32_t{*byte} << (8 * i);
    }
    switch (volume.kind) {
        case CardFileSystem::fat12: return (cluster & 1) ? value >> 4 : value & 0x0FFF;
        case CardFileSystem::fat16: return value;
        // The top four bits of a FAT32 entry are reserved and no part of the link.
        case CardFileSystem::fat32: return value & 0x0FFFFFFF;
        case CardFileSystem::exfat: return value;
    }
    return std::nullopt;
}

std::optional<std::vector<ClusterRun>> fatTable::chain(std::uint32_t first, std::uint32_t clusters,
                                                       std::uint32_t most) {
    const std::uint32_t endMark = volume.kind == CardFileSystem::fat12   ? 0x0FF8
                                  : volume.kind == CardFileSystem::fat16 ? 0xFFF8
                                  : volume.kind == CardFileSystem::fat32 ? 0x0FFFFFF8
                                                                         : 0xFFFFFFF8;
    const std::uint32_t limit = std::min(clusters != 0 ? clusters : most, volume.clusterCount);
    if (!volume.holdsCluster(first) || limit == 0 || clusters > volume.clusterCount) return std::nullopt;
    std::vector<ClusterRun> runs{{first, 1}};
    std::uint32_t cluster = first;
    for (std::uint32_t taken = 1;; ++taken) {
        if (linksLeft == 0) return std::nullopt;
        --linksLeft;
        const auto next = entry(cluster);
        if (!next) return std::nullopt;
        // Tested before the limit, so a chain of exactly `limit` clusters is accepted.
        if (*next >= endMark) {
            if (clusters != 0 && taken != clusters) return std::nullopt;
            return runs;
        }
        // A free or bad cluster, one outside the volume, or more links than the length allows (a loop).
        if (!volume.holdsCluster(*next) || taken == limit) return std::nullopt;
        // Neighbouring clusters join the last run: 5, 6, 7, 20 become {5, 3} and {20, 1}.
        if (*next == runs.back().first + runs.back().count) {
            ++runs.back().count;
        } else {
            runs.push_back({*next, 1});
        }
        cluster = *next;
    }
}
