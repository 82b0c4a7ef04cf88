#pragma once
// The scan: reads the device 100 sectors at a time and cuts a carved file out of the
// sector stream at every sector that begins with the header of a chosen type.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "catalogue/format_record.h"
#include "devices/device_reader.h"
#include "devices/disk_procs.h"
#include "devices/sector_reader.h"
#include "platform/diagnostics.h"
#include "scan/carving_writers.h"
#include "scan/ends/file_end_watch.h"
#include "scan/found_file_finishing.h"
#include "scan/scan_sink.h"
#include "store/store_room.h"
#include "store/temp_store.h"

constexpr std::uint32_t kSectorsPerChunk = 100;

// The scan argument: the descriptor that diskProcs::driveOpen returned.
struct ScanArgument {
    int fileDesc = -1;
};

// Shared with the thread that controls the scan. `action`: the scan runs while set
// (clear it to stop after the chunk in hand). `sleeping`: the scan waits, reading
// nothing, while set.
struct ScanFlags {
    std::atomic<bool> action{false};
    std::atomic<bool> sleeping{false};
};

// Asked once, at the start of the scan.
struct TaskHandle {
    std::atomic<bool> cancelled{false};
};

enum class ScanEnd {
    notStarted,    // the task was cancelled, or action was clear, before anything was read
    deviceEnd,     // the whole device was read
    sourceEnded,   // the device gave no more before the size it had at the start (it shrank)
    stopped,       // action was cleared by the caller
    storeFailure,  // a carved file could not be created or written (see ScanOutcome::failure)
    deviceLost,    // the device stopped answering (a card pulled out; see ScanOutcome::lostReason)
};

struct ScanOutcome {
    ScanEnd end = ScanEnd::notStarted;
    double sectorsScanned = 0;
    int badSectors = 0;                     // tried and unreadable, one by one
    int notReadSectors = 0;                 // passed over untried in bad areas
    int filesFound = 0;                     // records handed to ScanSink::fileFound
    int filesWithUnreadableSectors = 0;     // of them, those holding bad or not-read sectors
    std::optional<CarvingFailure> failure;  // set when end is storeFailure
    std::string lostReason;                 // the system's error text when end is deviceLost
};

// Where the carved files go.
struct CarvingStore {
    CarvingStore(std::filesystem::path path = tempStorePath()) : path(std::move(path)) {}
    std::filesystem::path path;
    // A folder held open since it was checked (not owned): carved into through it as it
    // stands, instead of emptying the store first; path then reaches it through the
    // descriptor too.
    int heldFd = -1;
    StoreReserve reserve;  // carving stops before the store's file system has less room than this
};

class carvingLoop {
public:
    // The loop keeps references to flags, sink, dProcs, diagnostics and reader; they
    // must outlive it. store: by default the temporary store that each scan empties and fills.
    carvingLoop(FormatList choosenFileTypes, ScanFlags& flags, ScanSink& sink, diskProcs& dProcs,
                platform::Diagnostics& diagnostics, CarvingStore store = CarvingStore(),
                DeviceReader& reader = posixDeviceReader());

    // Runs a whole scan on the calling thread and closes the device (dProcs.driveClose)
    // before it returns. Clears `sleeping` at its start and `action` at its end. The carved
    // files are finished on threads of their own (see finishingThreads) and handed over in the
    // order of their numbers, while the scan reads on; every one of them has been handed to
    // ScanSink::fileFound before the device is closed, carvingFailed is told and this returns.
    //
    // The device is read up to the size it had at the start, never further; one that ends
    // before it ends the scan as sourceEnded, one that stops answering (ENODEV and the like:
    // a card pulled out) as deviceLost, the file in hand kept as far as it got.
    //
    // Unreadable sectors cost only themselves: they are zero-filled in place in the carved
    // files, so that every other byte keeps its offset, and counted one by one; no header is
    // matched in them. Sectors passed over in a bad area are zero-filled too and counted as
    // not read. Each record tells how many such sectors its file holds.
    //
    // The scan thread reads, matches headers, tells the files' ends and creates the files;
    // writer threads (see useWriters) write and close them behind it, a ring of chunk groups
    // apart, and the finishing reads only closed files.
    //
    // A carved file that cannot be created or written ends the scan: the files before it
    // stay; a partly written file is kept and listed (its name is in the failure, so the
    // user can be told it is incomplete); a file that could not be created is not listed,
    // nor are the files the scan had created behind a file whose write failed: they are
    // removed. Less room on the store's file system than its reserve (looked at before each
    // file is created and every few MiB written) is such a failure too. ScanSink::carvingFailed
    // tells the caller, then the device is closed. A file that meets the file system's
    // file-size limit (EFBIG) is no failure: it is kept as far as it got, its ending is
    // fileSystemLimit, and carving goes on.
    ScanOutcome searchWait(const ScanArgument& argument, const TaskHandle& withTask);

    // How the carved files end: positional (the default) ends each at the next header or the
    // device's end; format ends each where its format ends, within its type's ceiling (see
    // fileEndWatch). Set before the scan.
    void useEnds(carvingEnds mode) { ends = mode; }

    // How many threads write the carved files (1 to kMostWriters; by default
    // defaultCarvingWriters()). More than one only while the store has room to spare: near a
    // full store the files are written one after the other. Set before the scan.
    void useWriters(int count);

    // How hard a failing device is read (see sectorReader): retries of a sector, the time spent
    // in a bad area. Set before the scan.
    void useReadPolicy(ReadPolicy policy) { readPolicy = policy; }

    // Areas of the device that are known not to hold what was there (a disk image's bad and
    // untried areas, see imageMapUnreadable): counted and marked in the files as sectors that
    // could not be read. Set before the scan.
    void useKnownUnreadable(std::vector<KnownUnreadable> areas) { knownUnreadable = std::move(areas); }

private:
    class scanRun;  // the state of one scan

    // Hands a finished file's record to the sink and counts it.
    void listFoundFile(const FoundFileRecord& record);

    FormatList choosenFileTypes;
    ScanFlags& flags;
    ScanSink& sink;
    diskProcs& dProcs;
    platform::Diagnostics& diagnostics;
    CarvingStore store;
    DeviceReader& reader;
    carvingEnds ends = carvingEnds::positional;
    int writers = defaultCarvingWriters();
    ReadPolicy readPolicy;
    std::vector<KnownUnreadable> knownUnreadable;
    int filesFound = 0;                  // written by the finishing threads; read once they have finished
    int filesWithUnreadableSectors = 0;  // the same
};
