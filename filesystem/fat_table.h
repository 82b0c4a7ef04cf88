#pragma once
// The file allocation table of a volume, read a sector at a time as chains are followed, and
// the chains themselves, believed only when they hold together: every link a cluster of the
// volume, no cluster free or marked bad on the way, and the end mark where the length says.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "filesystem/card_entry.h"
#include "filesystem/card_reader.h"
#include "filesystem/card_volume.h"

class fatTable {
public:
    // The reader and volume must outlive the table.
    fatTable(CardReader& card, const CardVolume& volume);

    // The table's entry for a cluster of the volume (the first table, or the second where a
    // sector of the first does not read); nothing when neither reads.
    std::optional<std::uint32_t> entry(std::uint32_t cluster);

    // The chain from first as runs of clusters, when it ends with the end mark after exactly
    // `clusters` clusters; with clusters 0, after at most `most`. Nothing when it does not hold
    // together, loops (it then runs past its length), or the table's budget of links is spent:
    // a hostile table cannot make the chains of many entries cost more than the volume has
    // clusters, a few times over, nor more than 16 million links.
    std::optional<std::vector<ClusterRun>> chain(std::uint32_t first, std::uint32_t clusters, std::uint32_t most = 0);

private:
    std::optional<std::uint8_t> byteAt(std::uint64_t offset);
    const std::uint8_t* sectorAt(std::uint64_t index, std::uint32_t copy);

    CardReader& card;
    const CardVolume& volume;
    std::uint64_t linksLeft;
    std::unordered_map<std::uint64_t, std::vector<std::uint8_t>> sectors;  // of the first table, by index
};
