#pragma once
// What the folders of a card's volumes still list: the root folders and the folders they name,
// followed through the FAT where it still chains them, and the folders spotted in the data
// area (see folderSpotter), whose clusters are taken one after the other while they hold
// directory entries. A folder's path comes from the entries that name folders and from FAT's
// ".." entries, up to the root where the way is there.
#include <vector>

#include "filesystem/card_entry.h"
#include "filesystem/card_reader.h"
#include "filesystem/card_volume.h"
#include "filesystem/folder_spotter.h"

struct CardListing {
    std::vector<CardVolume> volumes;
    std::vector<CardEntry> entries;  // volume by volume, folder by folder, in each folder's order
    // A bound was reached (folders spotted, bytes of folders read, entries kept): the card holds
    // more than is listed. Hostile or absurd; a camera card is far below.
    bool cut = false;
};

// At most this much of one folder, of all folders together, and this many entries are read.
constexpr std::uint64_t kMostFolderBytes = 8 * 1024 * 1024;
constexpr std::uint64_t kMostListedBytes = 64 * 1024 * 1024;
constexpr std::size_t kMostEntries = 262144;
// Paths are followed up this many folders at most.
constexpr std::size_t kDeepestFolder = 64;

// Reads the folders of the volumes: their roots, the folders named in them, and the spotted
// ones. spotted: as folderSpotter found them in the same volumes.
CardListing readCardFolders(CardReader& card, const std::vector<CardVolume>& volumes,
                            const std::vector<SpottedFolder>& spotted);
