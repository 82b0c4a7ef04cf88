#pragma once
// What the carving loop tells its caller. fileFound comes from the threads that finish the
// carved files, one call at a time; the others come from the scan thread, so a fileFound can
// come at the same time as a progressChanged. A sink locks what these share. A window hands
// the values over to its main thread, the command-line carver prints them.
#include <cstdint>
#include <string>
#include <vector>

#include "scan/found_file_record.h"

struct ScanProgress {
    double sectorsScanned = 0;     // sectors accounted for so far
    std::uint64_t blockCount = 0;  // sectors on the device
    int badSectors = 0;            // sectors tried that could not be read, one by one
    double remainingSeconds = 0;   // estimate; 0 until the first chunk is carved
    int notReadSectors = 0;        // sectors passed over untried in bad areas
};

// Why carving stopped early: a carved file could not be created or written.
struct CarvingFailure {
    std::string reason;         // the system's error text
    std::string filename;       // the carved file that failed
    double sectorsScanned = 0;  // how far the scan got
    int filesKept = 0;          // finished files that are complete in the store
};

class ScanSink {
public:
    virtual ~ScanSink() = default;
    // Start of the scan: Next and Back go disabled, the progress bar gets its maximum.
    virtual void scanStarted(double progressMaximum) { (void)progressMaximum; }
    // After every chunk.
    virtual void progressChanged(const ScanProgress& progress) { (void)progress; }
    // A carved file has been finished; records arrive in the order of their numbers.
    virtual void fileFound(const FoundFileRecord& record) { (void)record; }
    // At the end of the scan, before the device is closed: files handed over before, now with
    // what the card's folders say of them (their names, folders and times; a size that the
    // entry fixed). Each replaces the record of its number.
    virtual void filesNamed(const std::vector<FoundFileRecord>& records) { (void)records; }
    // The store could not take a carved file; the scan stops after this.
    virtual void carvingFailed(const CarvingFailure& failure) { (void)failure; }
};
