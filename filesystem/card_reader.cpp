/*
 * Fetches exact byte ranges of the card through positional device reads: the whole range arrives
 * or the call fails.
 */
#include "filesystem/card_reader.h"

#include <cerrno>
#include <limits>

std::optional<std::vector<std::uint8_t>> readCard(CardReader& card, std::uint64_t offset, std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    if (!card.read(offset, bytes.data(), length)) return std::nullopt;
    return bytes;
}

DeviceCardReader::DeviceCardReader(int fd, DeviceReader& device) : device(device), fd(fd) {
    const DeviceGeometry geometry = device.geometry(fd);
    sector = geometry.blockSize;
    bytes = std::uint64_t{geometry.blockSize} * geometry.blockCount;
}

bool DeviceCardReader::read(std::uint64_t offset, std::uint8_t* into, std::size_t length) {
    // Comparing length with what remains after offset avoids forming offset + length before it is
    // known not to wrap.
    if (offset > bytes || length > bytes - offset) return false;
    if (offset + length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = device.readAt(fd, into + done, length - done, static_cast<std::int64_t>(offset + done));
        // An interrupted read is repeated; a short one continues at offset + done. Zero bytes or
        // another error fails the call, leaving into partly filled.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}
