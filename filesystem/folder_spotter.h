#pragma once
// Spots folder clusters in the bytes the scan reads anyway, so that finding the folders costs
// no pass over the card of its own: of every cluster of a known volume that begins in the
// bytes, it asks whether it starts a FAT sub-folder ("." naming the cluster itself, then "..")
// or holds an exFAT entry set whose checksum agrees (exFAT folders carry no "." entries: any of
// their clusters may be spotted). Sectors that are no cluster's start cost a comparison each.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "filesystem/card_volume.h"

struct SpottedFolder {
    std::size_t volume = 0;  // index into the volumes given
    std::uint32_t cluster = 0;
    bool operator==(const SpottedFolder&) const = default;
};

// At most this many spotted clusters are kept (a card made of folder shapes is hostile).
constexpr std::size_t kMostSpottedFolders = 65536;

class folderSpotter {
public:
    explicit folderSpotter(std::vector<CardVolume> volumes);

    // Card bytes [offset, offset + length) as read, in pieces of whole sectors (512 bytes or more;
    // a partial last sector of an image is no cluster's start), in any order. An exFAT set that
    // reaches past the bytes is judged by as much of it as is there; the reading of the folders
    // checks it whole. Sectors that could not be read are zeros and start nothing.
    void look(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length);

    const std::vector<CardVolume>& volumes() const { return cardVolumes; }
    // In the order they were seen.
    const std::vector<SpottedFolder>& found() const { return spotted; }
    // More were seen than kMostSpottedFolders.
    bool full() const { return overflow; }

private:
    std::vector<CardVolume> cardVolumes;
    std::vector<SpottedFolder> spotted;
    bool overflow = false;
};
