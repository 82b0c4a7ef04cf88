#pragma once
// How the file-system reader reaches the card: whole byte ranges at an offset, never written.
// The scan's own device path feeds it (DeviceCardReader over the descriptor the scan has
// open), so that the card is opened once and read the same way.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "devices/device_reader.h"

class CardReader {
public:
    virtual ~CardReader() = default;
    // Bytes on the card, as measured when the reader was made.
    virtual std::uint64_t size() const = 0;
    // The card's logical sector: the unit of the partition tables' block addresses.
    virtual std::uint32_t sectorBytes() const = 0;
    // All `length` bytes from `offset` on into `into`, or false: past the end of the card, or a
    // sector that did not read. Nothing of a failed read is to be believed.
    virtual bool read(std::uint64_t offset, std::uint8_t* into, std::size_t length) = 0;
};

// The bytes from offset on, or nothing (see CardReader::read).
std::optional<std::vector<std::uint8_t>> readCard(CardReader& card, std::uint64_t offset, std::size_t length);

// A card through a DeviceReader on an open read-only descriptor (positional reads: the
// descriptor's position, which the scan reads on from, is left alone).
class DeviceCardReader : public CardReader {
public:
    explicit DeviceCardReader(int fd, DeviceReader& device = posixDeviceReader());
    std::uint64_t size() const override { return bytes; }
    std::uint32_t sectorBytes() const override { return sector; }
    bool read(std::uint64_t offset, std::uint8_t* into, std::size_t length) override;

private:
    DeviceReader& device;
    const int fd;
    std::uint32_t sector = 512;
    std::uint64_t bytes = 0;
};
