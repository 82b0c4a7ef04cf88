#pragma once
// The FAT12/16/32 and exFAT volumes of a card, found where they are: a boot sector at the
// card's first sector (a card formatted without a partition table), or the partitions of its
// GUID table or master boot record, each from its boot sector or the backup of it.
#include <vector>

#include "filesystem/card_reader.h"
#include "filesystem/card_volume.h"

std::vector<CardVolume> findCardVolumes(CardReader& card);

// The volume beginning at card byte start, from its boot sector or the backup of it.
std::optional<CardVolume> cardVolumeAt(CardReader& card, std::uint64_t start);
