#include "devices/sector_reader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

// Where a direct read lands: a page, or a block when blocks are larger.
constexpr std::size_t kDirectAlignment = 4096;

// The largest skip step in a bad area, and the step once its time budget is spent.
constexpr std::uint64_t kLargestStepBytes = std::uint64_t{1} << 20;

constexpr int kMostRetries = 100;

// The errors of a device that is gone (a card pulled out, a reader unplugged), not of a sector.
bool deviceGone(int error) { return error == ENODEV || error == ENXIO || error == ENOMEDIUM; }

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::optional<int> parseReadRetries(const std::string& text) {
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int value = std::stoi(text);
    if (value > kMostRetries) return std::nullopt;
    return value;
}

std::optional<double> parseBadAreaSeconds(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !(value > 0) || value > 1e9) return std::nullopt;
    return value;
}

ReadPolicy readPolicyFromEnvironment(std::string& problem) {
    ReadPolicy policy;
    if (const char* retries = std::getenv("KELVARION_READ_RETRIES")) {
        if (auto value = parseReadRetries(retries)) {
            policy.retries = *value;
        } else {
            problem = "KELVARION_READ_RETRIES is not a count from 0 to 100; using " + std::to_string(policy.retries);
        }
    }
    if (const char* seconds = std::getenv("KELVARION_BAD_AREA_SECONDS")) {
        if (auto value = parseBadAreaSeconds(seconds)) {
            policy.badAreaSeconds = *value;
        } else {
            problem = "KELVARION_BAD_AREA_SECONDS is not a number of seconds; using " +
                      std::to_string(static_cast<int>(policy.badAreaSeconds));
        }
    }
    return policy;
}

ReadPolicy chosenReadPolicy(const ReadChoice& choice, std::string& problem) {
    std::string settingProblem;
    ReadPolicy policy = readPolicyFromEnvironment(settingProblem);
    if (!(choice.retries && choice.badAreaSeconds)) problem = settingProblem;
    if (choice.retries) policy.retries = *choice.retries;
    if (choice.badAreaSeconds) policy.badAreaSeconds = *choice.badAreaSeconds;
    return policy;
}

sectorReader::sectorReader(DeviceReader& device, int fd, std::uint32_t blockSize, ReadPolicy policy, clock now)
    : device(device),
      fd(fd),
      blockSize(blockSize),
      policy(policy),
      now(now ? std::move(now) : clock(monotonicSeconds)),
      largestStep(std::max<std::uint64_t>(1, kLargestStepBytes / blockSize)) {}

sectorReader::~sectorReader() {
    if (directFd >= 0) device.closeDirect(directFd);
}

void sectorReader::freeDeleter::operator()(std::uint8_t* bytes) const { std::free(bytes); }

ChunkRead sectorReader::read(std::uint64_t at, std::uint8_t* chunk, std::size_t bytes) {
    ChunkRead result;
    cleanChunk = true;
    std::size_t filled = 0;  // read in one go, and the position moved past it
    if (!inArea) {
        if (readAheadShrunk) {
            device.restoreReadAhead(fd);
            readAheadShrunk = false;
        }
        int error = 0;
        const ssize_t got = readWhole(chunk, bytes, error);
        filled = static_cast<std::size_t>(got < 0 ? 0 : got);
        readAheadShrunk = error != 0;
        if (error == 0 || deviceGone(error)) {
            // Read whole, or short at the end of the device, or cut short by a device that is gone.
            result.bytes = filled;
            result.deviceLost = error != 0;
            result.lostErrno = error;
            return result;
        }
    }
    cleanChunk = false;
    const std::size_t sectors = (bytes + blockSize - 1) / blockSize;
    states.assign(sectors, SectorState::read);
    result.bytes = bytes;
    readSectors(at, chunk, filled / blockSize, result);
    // The sector-wise reads left the position where the whole read stopped.
    if (result.bytes > filled && device.skip(fd, static_cast<std::int64_t>(result.bytes - filled)) < 0) {
        result.deviceLost = true;
        result.lostErrno = errno;
    }
    for (std::size_t i = 0; i < (result.bytes + blockSize - 1) / blockSize; ++i) {
        if (states[i] == SectorState::bad) ++result.badSectors;
        if (states[i] == SectorState::notRead) ++result.notReadSectors;
    }
    return result;
}

// Fills the chunk through short reads and interruptions: the bytes read (less than asked for
// at the end of the device, and when a read failed after some bytes, error then set).
ssize_t sectorReader::readWhole(std::uint8_t* chunk, std::size_t bytes, int& error) {
    std::size_t filled = 0;
    while (filled < bytes) {
        const ssize_t got = device.read(fd, chunk + filled, bytes - filled);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            error = errno;
            break;
        }
    }
    return static_cast<ssize_t>(filled);
}

// One sector, 1 + retries times, at its own offset.
sectorReader::attempt sectorReader::tryAt(std::uint64_t offset, std::uint8_t* sector, std::size_t count, int& error) {
    for (int tries = 0; tries <= policy.retries; ++tries) {
        const ssize_t got = readOnce(offset, sector, count, error);
        if (got > 0) return attempt::read;  // a partial last sector of an image file too
        if (got == 0) return attempt::end;
        if (deviceGone(error)) return attempt::lost;
    }
    return attempt::failed;
}

// One read of a sector (count bytes, fewer for a partial last one) at its offset, through the
// direct descriptor where there is one: the bytes read (fewer at the end of an image file, 0 at
// the end of the device), or -1 with error set.
ssize_t sectorReader::readOnce(std::uint64_t offset, std::uint8_t* sector, std::size_t count, int& error) {
    if (offset % blockSize == 0 && count <= blockSize && direct() >= 0) {
        ssize_t got = 0;
        do {
            got = device.readAt(directFd, directBlock.get(), blockSize, static_cast<std::int64_t>(offset));
        } while (got < 0 && errno == EINTR);
        if (got >= 0) {
            const std::size_t delivered = std::min(static_cast<std::size_t>(got), count);
            std::memcpy(sector, directBlock.get(), delivered);
            return static_cast<ssize_t>(delivered);
        }
        if (errno != EINVAL) {
            error = errno;
            return -1;
        }
        // Opened, but its reads refused (a file system that takes O_DIRECT only at open):
        // buffered reads from here on.
        device.closeDirect(directFd);
        directFd = -1;
    }
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t got =
            device.readAt(fd, sector + filled, count - filled, static_cast<std::int64_t>(offset + filled));
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
    return static_cast<ssize_t>(filled);
}

// The direct descriptor, opened at the first call; -1 where there is none.
int sectorReader::direct() {
    if (directAsked) return directFd;
    directAsked = true;
    directFd = device.openDirect(fd);
    if (directFd < 0) return directFd;
    const std::size_t alignment = std::max<std::size_t>(kDirectAlignment, blockSize);
    directBlock.reset(static_cast<std::uint8_t*>(std::aligned_alloc(alignment, alignment)));
    if (!directBlock) {
        device.closeDirect(directFd);
        directFd = -1;
    }
    return directFd;
}

void sectorReader::readSectors(std::uint64_t at, std::uint8_t* chunk, std::size_t first, ChunkRead& result) {
    const std::size_t sectors = states.size();
    const std::uint64_t firstSector = at / blockSize;
    for (std::size_t i = first; i < sectors; ++i) {
        const std::size_t offset = i * blockSize;
        const std::size_t count = std::min<std::size_t>(blockSize, result.bytes - offset);
        std::uint8_t* sector = chunk + offset;
        const bool last = i + 1 == sectors;
        if (firstSector + i < skipUntil && !(last && !givenUp)) {
            std::memset(sector, 0, count);
            states[i] = SectorState::notRead;
            continue;
        }
        int error = 0;
        switch (tryAt(at + offset, sector, count, error)) {
            case attempt::read:
                if (inArea) {
                    trimBack(at, chunk, i, result.bytes);
                    inArea = givenUp = false;
                    failuresInRow = 0;
                    skipUntil = 0;
                }
                break;
            case attempt::failed:
                std::memset(sector, 0, count);
                states[i] = SectorState::bad;
                onFailure(firstSector + i);
                break;
            case attempt::end:
            case attempt::lost:
                // Nothing from here on: the chunk ends before this sector.
                result.bytes = offset;
                states.resize(i);
                result.deviceLost = error != 0;
                result.lostErrno = error;
                return;
        }
    }
}

// A failed sector: the skip step grows from the second failure in a row on, and once the
// area's time is spent, the area is passed over in steps of the largest size.
void sectorReader::onFailure(std::uint64_t sector) {
    if (!inArea) {
        inArea = true;
        areaStart = now();
        failuresInRow = 0;
    }
    ++failuresInRow;
    if (!givenUp && now() - areaStart >= policy.badAreaSeconds) givenUp = true;
    std::uint64_t step = 0;
    if (givenUp) {
        step = largestStep;
    } else if (failuresInRow >= 2) {
        step = failuresInRow - 2 >= 62 ? largestStep : std::min(largestStep, std::uint64_t{1} << (failuresInRow - 2));
    }
    skipUntil = sector + 1 + step;
}

// A sector read after a bad area: the sectors passed over right before it, in this chunk, are
// read back to front until one fails; those before that one stay not read.
void sectorReader::trimBack(std::uint64_t at, std::uint8_t* chunk, std::size_t before, std::size_t delivered) {
    for (std::size_t i = before; i-- > 0 && states[i] == SectorState::notRead;) {
        const std::size_t offset = i * blockSize;
        const std::size_t count = std::min<std::size_t>(blockSize, delivered - offset);
        int error = 0;
        if (tryAt(at + offset, chunk + offset, count, error) == attempt::read) {
            states[i] = SectorState::read;
            continue;
        }
        std::memset(chunk + offset, 0, count);
        states[i] = SectorState::bad;
        return;
    }
}
