#pragma once
// FAT folders: 32-byte entries, long names in the entries before the short one (each with the
// short name's checksum), deleted entries marked by their first byte, an entry of 0 ending it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "filesystem/card_entry.h"

constexpr std::size_t kDirectoryEntryBytes = 32;

// The first cluster of a FAT sub-folder begins with "." naming that cluster and "..": the
// parent's first cluster (0 for the root) when these bytes, the start of `cluster`, are one.
std::optional<std::uint32_t> fatFolderParent(const std::uint8_t* bytes, std::size_t length, std::uint32_t cluster,
                                             bool fat32);

struct EntriesShape {
    bool wellFormed = true;  // every entry before the end mark has the shape of a directory entry
    bool ended = false;      // the end mark (an entry whose first byte is 0) was met
};

// The shape of the entries in these bytes, as a folder's next cluster must have them. An entry
// that begins another sub-folder ("." or "..") is out of place.
EntriesShape fatEntriesShape(const std::uint8_t* bytes, std::size_t length);

// The entries in a folder's bytes (its clusters in order, or the root area), live and deleted,
// up to the end mark; "." and "..", volume labels and entries not shaped as one are left out.
// Each entry's `at` is its offset in the bytes. On FAT12/16 the high word of the first cluster
// is no part of it.
std::vector<CardEntry> fatFolderEntries(const std::uint8_t* bytes, std::size_t length, bool fat32);

// The checksum of an 8.3 name that its long-name entries carry.
std::uint8_t fatShortNameChecksum(const std::uint8_t* name11);
