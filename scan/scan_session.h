#pragma once
// One road into a scan, for the window and the carver alike: the source is opened read-only,
// the read policy is chosen, and the carving loop is set up on the source with the store that
// the caller made. The callers only tell a problem in their own words and run the scan. The
// size they show is the device layer's (diskProcs::getStorageSize), measured where each caller
// shows it.
#include <optional>
#include <string>

#include "catalogue/format_record.h"
#include "devices/disk_procs.h"
#include "devices/sector_reader.h"
#include "scan/carving_loop.h"

// What the user chose to scan, and how.
struct ScanChoice {
    std::string source;  // the drive or disk image
    FormatList types{};  // the records to look for
    carvingEnds ends = carvingEnds::format;
    std::optional<int> writers{};  // threads that write the carved files; the loop's default when absent
    ReadChoice read{};
};

// The source could not be opened for reading; the device layer's diagnostics have said why.
struct SourceProblem {
    std::string source;
    int error = 0;  // errno of the failed open; 0 where the device layer refused what it found
};

// A source open for a scan.
struct ScanSource {
    int fd = -1;  // read-only; the scan closes it, a caller that does not scan closes it itself
    ReadPolicy policy;
    std::string settingProblem;  // a setting of the environment that was not valid and not taken
};

// Opens the chosen source read-only and chooses the read policy; nothing when it cannot be opened.
std::optional<ScanSource> openScanSource(const ScanChoice& choice, diskProcs& dProcs, SourceProblem& problem);

// Scans the open source into store on the calling thread (see carvingLoop::searchWait); the
// source is closed when this returns.
ScanOutcome runScan(const ScanChoice& choice, const ScanSource& source, CarvingStore store, ScanFlags& flags,
                    ScanSink& sink, diskProcs& dProcs, const TaskHandle& task);
