/*
 * Finds the partitions of a card, trying the GPT header in block 1, then its backup in the last
 * block, then the MBR. The first table that passes its checks wins, even when it lists no
 * partitions. Block numbers become byte ranges clipped to the card's end, so a partition that runs
 * past a shortened image is kept in part.
 */
#include "filesystem/partition_table.h"

#include <cstring>
#include <optional>

#include "filesystem/crc32.h"
#include "filesystem/little_endian.h"

namespace {

constexpr std::uint8_t kGptProtective = 0xEE;
// These limits are applied before the entry array is allocated, as its size comes from the card.
// The byte limit is needed besides the other two, which together would allow 4 MiB.
constexpr std::size_t kMostGptEntries = 1024;
constexpr std::size_t kMostGptEntryBytes = 4096;
constexpr std::size_t kMostGptArrayBytes = 1024 * 1024;

bool extended(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// The partitions of the GPT header at block lba, if it and its entry array check.
std::optional<std::vector<CardPartition>> gptAt(CardReader& card, std::uint64_t lba) {
    const std::uint32_t block = card.sectorBytes();
    std::vector<std::uint8_t> header(block);
    if (block < 512 || !card.read(lba * block, header.data(), header.size())) return std::nullopt;
    if (std::memcmp(header.data(), "EFI PART", 8) != 0) return std::nullopt;
    const std::uint32_t headerBytes = le32(header.data() + 12);
    // 92 bytes reach just past the last field used, the array checksum at 88; the upper bound
    // keeps the checksum inside the buffer.
    if (headerBytes < 92 || headerBytes > block) return std::nullopt;
    const std::uint32_t storedCrc = le32(header.data() + 16);
    // The header's checksum is defined with its own field as zero, so the stored value is saved
    // first.
    std::memset(header.data() + 16, 0, 4);
    if (crc32Of(header.data(), headerBytes) != storedCrc) return std::nullopt;
    // A header names the block it lies in, so a copy that ended up elsewhere is refused.
    if (le64(header.data() + 24) != lba) return std::nullopt;

    const std::uint64_t arrayLba = le64(header.data() + 72);
    const std::uint32_t count = le32(header.data() + 80);
    const std::uint32_t entryBytes = le32(header.data() + 84);
    if (count == 0 || count > kMostGptEntries) return std::nullopt;
    if (entryBytes < 128 || entryBytes > kMostGptEntryBytes || entryBytes % 8 != 0) return std::nullopt;
    const std::size_t arrayBytes = std::size_t{count} * entryBytes;
    // Bounding the block number first also keeps the multiplication below from overflowing.
    if (arrayBytes > kMostGptArrayBytes || arrayLba >= card.size() / block) return std::nullopt;
    std::vector<std::uint8_t> entries(arrayBytes);
    if (!card.read(arrayLba * block, entries.data(), entries.size())) return std::nullopt;
    if (crc32Of(entries.data(), entries.size()) != le32(header.data() + 88)) return std::nullopt;

    std::vector<CardPartition> partitions;
    const std::uint64_t cardBlocks = card.size() / block;
    for (std::size_t i = 0; i < count && partitions.size() < kMostPartitions; ++i) {
        const std::uint8_t* entry = entries.data() + i * entryBytes;
        static constexpr std::uint8_t kUnused[16] = {};
        if (std::memcmp(entry, kUnused, 16) == 0) continue;  // no type: an empty slot
        const std::uint64_t first = le64(entry + 32);
        const std::uint64_t last = le64(entry + 40);
        if (first == 0 || first > last || first >= cardBlocks) continue;
        // The last block is inclusive: 2048 to 4095 gives 2048 blocks, or 1952 on a card of 4000.
        // Comparing before adding 1 keeps the largest 64-bit value from wrapping to 0.
        const std::uint64_t end = last < cardBlocks ? last + 1 : cardBlocks;
        partitions.push_back({first * block, (end - first) * block});
    }
    return partitions;
}

}  // namespace

PartitionTable readPartitionTable(CardReader& card) {
    PartitionTable table;
    const std::uint32_t block = card.sectorBytes();
    // With at least two blocks, the last block's number below is 1 or more.
    if (block < 512 || card.size() < 2 * std::uint64_t{block}) return table;
    if (auto partitions = gptAt(card, 1)) {
        table.scheme = PartitionScheme::gpt;
        table.partitions = std::move(*partitions);
        return table;
    }
    if (auto partitions = gptAt(card, card.size() / block - 1)) {
        table.scheme = PartitionScheme::gpt;
        table.partitions = std::move(*partitions);
        table.fromBackup = true;
        return table;
    }

    std::uint8_t mbr[512];
    if (!card.read(0, mbr, sizeof mbr) || mbr[510] != 0x55 || mbr[511] != 0xAA) return table;
    const std::uint64_t cardBlocks = card.size() / block;
    std::vector<CardPartition> partitions;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t* entry = mbr + 446 + 16 * i;
        const std::uint8_t type = entry[4];
        if (type == 0) continue;
        // One bad entry discards the whole table. The first sector of an unpartitioned volume ends
        // in the same signature, and its boot code lies where the entries would be.
        if (entry[0] != 0x00 && entry[0] != 0x80) return table;
        const std::uint64_t first = le32(entry + 8);
        const std::uint64_t count = le32(entry + 12);
        if (first == 0 || count == 0 || first >= cardBlocks) return table;
        // A protective entry whose GUID table checked neither at its start nor at the card's end,
        // and the chains of logical partitions, hold no volume of their own.
        if (type == kGptProtective || extended(type)) continue;
        // Both values were widened to 64 bits, so the sum of two 32-bit fields cannot wrap.
        const std::uint64_t end = first + count < cardBlocks ? first + count : cardBlocks;
        partitions.push_back({first * block, (end - first) * block});
    }
    // Filled in only after all four entries passed, so an early return never leaves a partial
    // list.
    table.scheme = PartitionScheme::mbr;
    table.partitions = std::move(partitions);
    return table;
}
