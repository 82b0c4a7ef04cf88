#pragma once
// Copying a failing drive into an image file in two passes, so that the drive is read as few
// times as possible. The first pass reads chunk by chunk through the sector reader: the good
// areas go fast, and a bad area is skipped by its growing steps (the sectors passed over are
// marked non-scraped in the map). The second pass goes back to those sector by sector; in
// each such area it gives up once the area's time budget has gone by without a sector read,
// leaving the rest non-scraped for a later run. Only sectors read are written: bad ones stay
// zero in the image. The map says at every moment what the image holds; it is saved every few
// seconds (after the image is flushed, so that it never claims more than is on disk) and at
// the end, and a run with the same map goes on where the last one stopped.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "devices/device_reader.h"
#include "devices/sector_reader.h"
#include "imaging/imaging_map.h"

struct ImagingProgress {
    int pass = 1;
    std::uint64_t totalBytes = 0;
    std::uint64_t finishedBytes = 0;
    std::uint64_t badBytes = 0;
    std::uint64_t leftBytes = 0;  // non-tried, non-trimmed and non-scraped
    double secondsLeft = -1;      // -1 while unknown
};

enum class ImagingEnd {
    complete,     // both passes ran to their end (leftBytes may remain where a budget ran out)
    stopped,      // the stop flag was cleared
    deviceLost,   // the source stopped answering, or ended before its size
    writeFailed,  // the image or the map could not be written
};

struct ImagingOutcome {
    ImagingEnd end = ImagingEnd::complete;
    std::string reason;  // for deviceLost and writeFailed
    ImagingProgress last;
    // Set when the last save of the map failed (the end is then writeFailed): why. The map then
    // still says what its last good save said, mapSavedBytes copied; a new run reads the rest of
    // what this one copied again.
    std::string mapError;
    std::uint64_t mapSavedBytes = 0;
};

// What the user is told of a map whose last save failed: what it still says and what a new run
// will read again; empty when the map says what was copied.
std::string mapBehindText(const ImagingOutcome& outcome, const std::string& mapPath, std::uint32_t blockSize);

struct ImagingSetup {
    DeviceReader& device;
    int sourceFd;
    std::uint32_t blockSize;
    ReadPolicy policy;
    int imageFd;
    double saveSeconds = 5;  // between two saves of the map
    // Saves the map; false with the reason in error.
    std::function<bool(const ImagingMap&, std::string& error)> saveMap;
    std::function<void(const ImagingProgress&)> progress;  // about twice a second
    sectorReader::clock now;                               // seconds, monotonic; the steady clock when empty
};

// Copies what the map does not hold yet, while keepGoing is set; the map is saved at the end
// whatever the outcome.
ImagingOutcome copyToImage(const ImagingSetup& setup, ImagingMap& map, const std::atomic<bool>& keepGoing);
