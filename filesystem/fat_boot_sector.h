#pragma once
// The boot sector of a FAT12, FAT16 or FAT32 volume: its parameter block checked field by
// field before any of it is believed, and on FAT32 the backup copy when the first is damaged.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "filesystem/card_reader.h"
#include "filesystem/card_volume.h"

// The volume a boot sector describes, the sector being the first of a volume that begins at
// card byte `start` on a card of `cardBytes`; nothing when a field is out of its range (sector
// or cluster size, counts, a data area that would begin past the card's end) or the sector
// ends without its signature. Needs 512 bytes.
std::optional<CardVolume> fatVolumeFromBootSector(const std::uint8_t* sector, std::size_t length, std::uint64_t start,
                                                  std::uint64_t cardBytes);

// The FAT volume beginning at card byte start: from its boot sector, or, when that is not a
// sound one, from the FAT32 backup boot sector in the volume's sector 6 (where formatting
// puts it; the backup names its own place, and must name 6).
std::optional<CardVolume> fatVolumeAt(CardReader& card, std::uint64_t start);
