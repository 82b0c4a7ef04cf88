#pragma once
// What a card was like when its copy began, so that the copy goes on only from that card:
// cards of one size are common, and going on from another would mix the second card's sectors
// into the first one's image without a word. Its size, the serial and model the system reports
// for it, and a hash of each of the sectors sampled evenly across it, from the first to the last,
// whatever they hold (a blank card's zeros tell it from a card with photos just as well). The
// map keeps it on a comment line of its own, which the mapfile's other readers pass over:
//   # Card: bytes=N sector=512 serial=TEXT model=TEXT samples=HASH,-,HASH,...
// (texts percent-encoded; "-" for a sampled sector that did not read).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/device_reader.h"
#include "devices/disk_queries.h"

struct CardFingerprint {
    std::uint64_t bytes = 0;
    std::uint32_t sectorBytes = 512;
    DriveIdentity identity;
    std::vector<std::optional<std::uint64_t>> samples;  // FNV-1a of each sampled sector; nothing: unread

    bool operator==(const CardFingerprint&) const = default;
};

// The comment line, without its line end.
std::string fingerprintLine(const CardFingerprint& card);
// A comment line of the map: nothing when it is no fingerprint line; a line that starts as one
// and does not parse sets problem.
std::optional<CardFingerprint> parseFingerprintLine(const std::string& line, std::string& problem);

// The device offset of sample i of a card of `bytes`.
std::uint64_t sampleOffset(const CardFingerprint& card, std::size_t i);

// Reads the sampled sectors of the open source (each tried once, past the page cache where it
// can be; a card that answers too slowly leaves the rest unread) and asks lsblk for a block
// device's serial and model.
CardFingerprint takeFingerprint(DeviceReader& device, int sourceFd, std::uint64_t bytes, std::uint32_t sectorBytes);

// How the card now differs from the one the copy began from, in words that name the place
// (the serial, the model, a sector); nothing when they agree. Sectors that do not read, now or
// then, tell nothing; when none of them can be compared, that is a difference too.
std::optional<std::string> fingerprintDifference(const CardFingerprint& then, const CardFingerprint& now);
