#pragma once
// One entry of a folder on the card, live or deleted, as the reader found it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "filesystem/card_time.h"

// Clusters first .. first + count - 1 of a volume.
struct ClusterRun {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    bool operator==(const ClusterRun&) const = default;
};

struct CardEntry {
    std::size_t volume = 0;  // of the volumes the listing found
    std::string name;        // UTF-8: the long name where one survives and its checksum agrees, else the short one
    std::string shortName;   // FAT: the 8.3 name, a deleted entry's lost first letter given back from the long
                             // name or shown as '_'; empty on exFAT
    std::string folder;      // the folder that holds it, from the root down ("DCIM/100CANON"; "" the root);
                             // a folder whose name is lost is "(folder N)", N its first cluster, and a path
                             // that cannot be followed up to the root begins with such a folder
    bool deleted = false;
    bool isFolder = false;
    std::uint64_t size = 0;          // bytes; 0 for a folder on FAT
    std::uint32_t firstCluster = 0;  // 0 for an empty file; FAT32: both words as stored
    bool contiguous = false;         // exFAT's NoFatChain: the file's clusters follow one another
    std::vector<ClusterRun> chain;   // a live file's clusters as the FAT still chains them, when the chain
                                     // ends where its size does; empty otherwise
    std::optional<CardTime> modified;
    std::optional<CardTime> created;
    std::optional<CardTime> accessed;

    std::uint64_t at = 0;             // card byte of its entry (FAT: the short entry; exFAT: the file entry)
    std::uint32_t folderCluster = 0;  // first cluster of the folder that holds it; 0: FAT12/16's root area
    bool listed = false;  // in a folder that the file system still reaches from its root through live folders
};
