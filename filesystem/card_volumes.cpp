#include "filesystem/card_volumes.h"

#include <array>

#include "filesystem/exfat_boot_sector.h"
#include "filesystem/fat_boot_sector.h"
#include "filesystem/partition_table.h"

std::optional<CardVolume> cardVolumeAt(CardReader& card, std::uint64_t start) {
    if (auto volume = exfatVolumeAt(card, start)) return volume;
    return fatVolumeAt(card, start);
}

std::vector<CardVolume> findCardVolumes(CardReader& card) {
    std::array<std::uint8_t, 512> first{};
    const bool firstRead = card.read(0, first.data(), first.size());
    // A boot sector in the first sector: the card holds one volume and no table.
    if (firstRead && (fatVolumeFromBootSector(first.data(), first.size(), 0, card.size()) ||
                      exfatVolumeFromBootSector(first.data(), first.size(), 0, card.size()))) {
        if (auto volume = cardVolumeAt(card, 0)) return {*volume};
    }
    std::vector<CardVolume> volumes;
    const PartitionTable table = readPartitionTable(card);
    for (const CardPartition& partition : table.partitions) {
        if (auto volume = cardVolumeAt(card, partition.start)) volumes.push_back(*volume);
    }
    // No table, or one that names nothing: a volume at the card's start whose first boot
    // sector is damaged still has its backup.
    if (table.partitions.empty()) {
        if (auto volume = cardVolumeAt(card, 0)) volumes.push_back(*volume);
    }
    return volumes;
}
