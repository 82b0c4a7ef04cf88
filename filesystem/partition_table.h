#pragma once
// The partition table of a card: a GUID partition table (its header's and its entry array's
// CRC checked, the backup header at the card's last sector when the first is damaged), or else
// a master boot record's four entries. Block addresses count the card's logical sectors.
#include <cstdint>
#include <vector>

#include "filesystem/card_reader.h"

enum class PartitionScheme { none, mbr, gpt };

struct CardPartition {
    std::uint64_t start = 0;  // card bytes
    std::uint64_t bytes = 0;
};

struct PartitionTable {
    PartitionScheme scheme = PartitionScheme::none;
    std::vector<CardPartition> partitions;  // in the table's order, empty entries left out
    bool fromBackup = false;                // GPT: the backup header gave them
};

// At most this many partitions are taken from a table.
constexpr std::size_t kMostPartitions = 16;

// The table on the card; scheme none when there is neither (a card formatted without one has a
// boot sector at sector 0, which the caller asks first: its code area can pass for entries).
// An entry that begins past the card's end, or whose status byte is not 0x00 or 0x80, is none:
// a master boot record with such an entry is no table at all.
PartitionTable readPartitionTable(CardReader& card);
