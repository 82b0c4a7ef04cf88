#pragma once
// exFAT folders: 32-byte entries in sets, a file entry followed by a stream entry (size, first
// cluster, whether the clusters follow one another) and name entries, the whole set under the
// file entry's checksum. Deleting clears the in-use bit of each entry of the set and nothing
// else, so a deleted set keeps its checksum once the bits are given back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "filesystem/card_entry.h"
#include "filesystem/fat_directory.h"

enum class SetShape {
    none,    // no file entry set begins here
    agrees,  // a whole set begins here and its checksum agrees
    cut,     // a set begins here whose shape holds as far as the bytes go, but they end before it
};

// Whether the bytes begin with a file entry set, live or deleted.
SetShape exfatSetAt(const std::uint8_t* bytes, std::size_t length);

// The shape of the entries in these bytes, as a folder's next cluster must have them: each of
// a type that exFAT defines (live or deleted), up to an end mark.
EntriesShape exfatEntriesShape(const std::uint8_t* bytes, std::size_t length);

// The files and folders in a folder's bytes (its clusters in order), live and deleted, up to the
// end mark. A set whose checksum disagrees is left out, and reading goes on at its next entry.
// Each entry's `at` is its offset in the bytes.
std::vector<CardEntry> exfatFolderEntries(const std::uint8_t* bytes, std::size_t length);
