#pragma once
// Carved files and the entries that name them. An entry names the carved file that begins at
// its first cluster's first byte, is of its type, and agrees with its size: the size the
// format's end gave, or, where the format gave none, a carved file at least as long, which the
// entry's size then cuts; never an entry whose live FAT chain lies in pieces (the carved file
// took the clusters one after the other). Entries whose file was not carved are listed with where their clusters
// lie, for the caller to recover them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "filesystem/card_entry.h"
#include "filesystem/card_volume.h"

// What the scan knows of a carved file.
struct CarvedFileFacts {
    std::uint64_t firstByte = 0;  // on the card: its first sector times the device's sector size
    std::uint64_t sizeBytes = 0;  // as carved
    std::string extension;        // of the type that started it, "JPG"
    bool sizeFromFormat = false;  // its format's end gave sizeBytes (else the next header, a ceiling, ...)
};

// Whether a file named with this extension on the card ("jpeg") can be a carved file of this
// type ("JPG"). Upper and lower case are one; a few types go by other names on a card (their
// traits say which), and the raw photos built on TIFF are carved as TIF.
using SameFileType = std::function<bool(std::string_view entryExtension, std::string_view carvedExtension)>;
bool sameFileType(std::string_view entryExtension, std::string_view carvedExtension);

// The extension of a name on the card ("IMG_0001.JPG" -> "JPG"; "" without one).
std::string_view entryExtension(std::string_view name);

struct CardName {
    std::size_t carved = 0;          // index into the carved files
    std::size_t entry = 0;           // index into the entries
    std::uint32_t firstCluster = 0;  // where the file begins (for an entry with candidates: the one that matched)
    std::uint64_t sizeBytes = 0;     // the file's size: the entry's
    bool sizeFixed = false;          // its format gave no size: the entry's cuts the carved file
};

// Where an entry's file may lie.
struct CardExtent {
    std::uint32_t firstCluster = 0;
    std::vector<ClusterRun> runs;  // the clusters in order, holding the file's size, or the part up to a claim
    bool whole = false;            // the runs hold the whole size
    bool fromChain = false;        // a live FAT chain gave them (else they follow one another)
};

struct UnfoundCardFile {
    std::size_t entry = 0;
    // One extent, or one for each candidate first cluster of a FAT32 entry whose cluster's high
    // word was cleared; empty when every place its clusters could lie is taken by other files.
    std::vector<CardExtent> extents;
};

struct CardMatching {
    std::vector<CardName> named;           // in the carved files' order
    std::vector<UnfoundCardFile> unfound;  // in the entries' order
    bool cut = false;                      // kMostExtents were given: later unfound files have fewer
};

// At most this many candidate first clusters for one entry (a FAT32 volume of 2 TiB in clusters
// of 32 KiB has no more), and this many extents for all unfound files together.
constexpr std::size_t kMostCandidates = 1024;
constexpr std::size_t kMostExtents = 1 << 20;

// Pairs each file entry (not a folder, not empty) with at most one carved file and each carved
// file with at most one entry: a live entry before a deleted one, an entry whose first cluster
// is known before one with candidates, then the earlier entry. The rest of the file entries are
// unfound: their extent is the live FAT chain where there is one, the clusters that follow the
// first where exFAT says they do or nothing claims them (another entry's first cluster, a chain,
// a carved file named by another entry), and up to the first claim otherwise.
CardMatching matchCardEntries(const std::vector<CardVolume>& volumes, const std::vector<CardEntry>& entries,
                              const std::vector<CarvedFileFacts>& carved, const SameFileType& sameType = sameFileType);

// The first clusters an entry's file may begin at: its own, or, for a deleted FAT32 entry whose
// high word is 0 on a volume with more clusters than the low word counts, every cluster with its
// low word at which the file would still fit in the volume (at most kMostCandidates).
std::vector<std::uint32_t> firstClusterCandidates(const CardVolume& volume, const CardEntry& entry);
