#pragma once
// The boot region of an exFAT volume: the boot sector checked field by field and the whole
// region (boot sector, extended boot sectors, parameters) against the checksum sector that
// closes it; the backup region (the volume's sectors 12 to 23) when the first is damaged.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "filesystem/card_reader.h"
#include "filesystem/card_volume.h"

// The volume an exFAT boot sector describes, the volume beginning at card byte start on a card
// of cardBytes; nothing when a field is out of its range. Needs 512 bytes; the rest of the
// region is not looked at (see exfatRegionChecksumAgrees).
std::optional<CardVolume> exfatVolumeFromBootSector(const std::uint8_t* sector, std::size_t length, std::uint64_t start,
                                                    std::uint64_t cardBytes);

// The boot region's checksum over its first 11 sectors (the boot sector's volume flags and
// percentage in use left out, as they change while the volume is used) against the twelfth
// sector, which holds it over and over. region: 12 sectors of sectorBytes each.
bool exfatRegionChecksumAgrees(const std::uint8_t* region, std::uint32_t sectorBytes);

// The exFAT volume beginning at card byte start: from its boot region, or from the backup
// region when the first does not check.
std::optional<CardVolume> exfatVolumeAt(CardReader& card, std::uint64_t start);
