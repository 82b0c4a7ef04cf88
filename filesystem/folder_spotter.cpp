/*
 * Checks each cluster that begins inside a piece of card bytes for the start of a folder, for
 * every volume given. The piece is clipped to a volume's data area, then walked a cluster at a
 * time, with a one-byte test ahead of the costlier check. Finds gather across calls, and a cluster
 * looked at twice is recorded twice.
 */
#include "filesystem/folder_spotter.h"

#include <algorithm>

#include "filesystem/exfat_directory.h"
#include "filesystem/fat_directory.h"

folderSpotter::folderSpotter(std::vector<CardVolume> volumes) : cardVolumes(std::move(volumes)) {}

void folderSpotter::look(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
    const std::uint64_t end = offset + length;
    for (std::size_t v = 0; v < cardVolumes.size(); ++v) {
        const CardVolume& volume = cardVolumes[v];
        const std::uint64_t stop = std::min(end, volume.dataEnd());
        if (stop <= volume.dataStart || offset >= stop) continue;
        // The first cluster that begins at or after offset.
        std::uint64_t at = volume.dataStart;
        if (offset > at) {
            const std::uint64_t into = offset - at;
            at += volume.clustersFor(into) * volume.clusterBytes;
        }
        // Cluster numbers start at 2: with 4096-byte clusters, a cluster 8192 bytes into the data
        // area is number 4.
        auto cluster = static_cast<std::uint32_t>((at - volume.dataStart) / volume.clusterBytes + 2);
        const bool fat32 = volume.kind == CardFileSystem::fat32;
        for (; at < stop; at += volume.clusterBytes, ++cluster) {
            const std::uint8_t* start = bytes + (at - offset);
            // The first byte turns nearly every cluster away: "." or a file entry, live or deleted.
            const bool candidate = volume.isFat() ? start[0] == '.' : start[0] == 0x85 || start[0] == 0x05;
            if (!candidate) continue;
            const std::size_t left = static_cast<std::size_t>(end - at);
            const bool folder = volume.isFat() ? fatFolderParent(start, left, cluster, fat32).has_value()
                                               : exfatSetAt(start, left) != SetShape::none;
            if (!folder) continue;
            // Set only when one more folder turns up after the list is full. The rest of the piece
            // is then dropped, for the remaining volumes too.
            if (spotted.size() == kMostSpottedFolders) {
                overflow = true;
                return;
            }
            spotted.push_back({v, cluster});
        }
    }
}
