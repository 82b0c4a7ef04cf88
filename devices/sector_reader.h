#pragma once
// Reading a failing card so that an unreadable sector costs only itself. A chunk whose read
// fails is read again sector by sector, each sector tried 1 + retries times; a sector that
// does not read is filled with zeros in place, so that the bytes after it keep their offsets,
// and marked, so that nothing is believed of it (no header is matched in it).
//
// A bad area (from a failed sector to the next sector that reads) costs little time: after
// the second failure in a row the reader skips ahead by a step that doubles with every further
// failure, as a first rescue pass does, and the sectors passed over are "not read" (zero-filled
// like bad ones, but never tried). The last sector of a chunk is always tried, and when a
// sector reads after skipped ones, the skipped ones before it in the chunk are read back to
// front until one fails: where the bad run ended, nothing good is lost. Once a bad area has
// taken its time budget, it is passed over: one sector per step of the largest size is tried
// until one reads. While in a bad area, a chunk is read sector by sector from the start (a
// whole-chunk read would cost every slow sector in it).
//
// On a block device, the chunks are read through the page cache, which fails a whole page or
// read-ahead window around a bad sector: so the sectors of a chunk that failed, and every single
// sector, are read through a second descriptor that reads past it (DeviceReader::openDirect),
// where the device takes that. A failed chunk read also shrinks the descriptor's read-ahead; it
// is given back before the reading goes on in whole chunks.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/device_reader.h"

// How hard a failing card is read.
struct ReadPolicy {
    int retries = 1;             // further tries of a sector whose read failed
    double badAreaSeconds = 60;  // time spent in one bad area before the rest of it is passed over
};

// "3" -> 3 (0 to 100); nothing for anything else.
std::optional<int> parseReadRetries(const std::string& text);
// "2.5" -> 2.5 (more than 0); nothing for anything else.
std::optional<double> parseBadAreaSeconds(const std::string& text);
// From KELVARION_READ_RETRIES and KELVARION_BAD_AREA_SECONDS; a variable that is not set, or
// does not hold a valid value, keeps the default (problem then names it).
ReadPolicy readPolicyFromEnvironment(std::string& problem);

// How hard the user asked a card to be read (the carver's --retries and --bad-area-seconds);
// what is not asked comes from the environment, else the default.
struct ReadChoice {
    std::optional<int> retries{};
    std::optional<double> badAreaSeconds{};
};
// The policy of a run as chosen: the values asked for win over the environment's. problem names
// a setting of the environment that is not valid, unless both values were asked for.
ReadPolicy chosenReadPolicy(const ReadChoice& choice, std::string& problem);

enum class SectorState : std::uint8_t {
    read,     // as on the device
    bad,      // tried and failed: zero-filled
    notRead,  // passed over in a bad area: zero-filled
};

struct ChunkRead {
    std::size_t bytes = 0;  // of the chunk delivered, read or zero-filled; 0 at the end of the device
    std::uint32_t badSectors = 0;
    std::uint32_t notReadSectors = 0;
    // The device stopped answering (it was removed: ENODEV, ENXIO, ENOMEDIUM), or its position
    // could not be moved past the chunk: nothing more can be read. bytes are still good.
    bool deviceLost = false;
    int lostErrno = 0;
};

class sectorReader {
public:
    using clock = std::function<double()>;  // seconds, monotonic

    sectorReader(DeviceReader& device, int fd, std::uint32_t blockSize, ReadPolicy policy, clock now = {});
    ~sectorReader();
    sectorReader(const sectorReader&) = delete;
    sectorReader& operator=(const sectorReader&) = delete;

    // Reads `bytes` from device offset `at`, the descriptor's position, into chunk (whole
    // sectors, and a partial last one at the end of an image file); leaves the position at
    // at + bytes delivered.
    ChunkRead read(std::uint64_t at, std::uint8_t* chunk, std::size_t bytes);

    // Sector i of the chunk last read: whether it holds what is on the device.
    bool clean() const { return cleanChunk; }
    SectorState state(std::size_t sector) const { return cleanChunk ? SectorState::read : states[sector]; }

    enum class attempt { read, failed, end, lost };
    // One sector (count bytes, less for a partial last one) at its own offset, tried
    // 1 + retries times, the position left alone and no bad-area rule applied: how a later
    // pass goes back for the sectors passed over. error holds the last read's errno.
    attempt tryAt(std::uint64_t offset, std::uint8_t* sector, std::size_t count, int& error);

private:
    struct freeDeleter {
        void operator()(std::uint8_t* bytes) const;
    };

    ssize_t readWhole(std::uint8_t* chunk, std::size_t bytes, int& error);
    ssize_t readOnce(std::uint64_t offset, std::uint8_t* sector, std::size_t count, int& error);
    int direct();
    void readSectors(std::uint64_t at, std::uint8_t* chunk, std::size_t first, ChunkRead& result);
    void onFailure(std::uint64_t sector);
    void trimBack(std::uint64_t at, std::uint8_t* chunk, std::size_t before, std::size_t delivered);

    DeviceReader& device;
    const int fd;
    const std::uint32_t blockSize;
    const ReadPolicy policy;
    const clock now;
    const std::uint64_t largestStep;  // sectors

    // The descriptor that reads past the page cache, opened at the first sector read alone; -1
    // where there is none. Its reads go through an aligned block of its own.
    bool directAsked = false;
    int directFd = -1;
    std::unique_ptr<std::uint8_t, freeDeleter> directBlock;
    bool readAheadShrunk = false;  // a whole read of fd failed since its read-ahead was given back

    bool cleanChunk = true;
    std::vector<SectorState> states;
    // The bad area in hand, across chunks.
    bool inArea = false;
    bool givenUp = false;
    double areaStart = 0;
    int failuresInRow = 0;
    std::uint64_t skipUntil = 0;  // device sector: those before it are passed over
};
