#pragma once
// The writing of the carved files, behind the scan. The scan thread reads the device into a ring
// of chunk groups, allocated once per scan, and queues with each group what the carved files get
// of it; one or two writer threads write and close the files and hand each closed file to its
// finishing, in the order of their numbers. A writer owns whole files: a file's bytes are written
// in order, by one thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scan/finishing_threads.h"
#include "scan/found_file_finishing.h"
#include "scan/scan_sink.h"
#include "store/store_room.h"
#include "store/temp_store.h"

// The most writer threads a scan runs.
constexpr int kMostWriters = 4;

// KELVARION_WRITERS where it is a number from 1 to kMostWriters; else two on a machine of four
// cores or more, one below (where a second writer gains nothing).
int defaultCarvingWriters();

// A carved file from its creation, on the scan thread, to its close. Once it is queued only its
// writer touches it.
struct carvedTarget {
    int fd = -1;
    CarvedFile file;  // path, number, extension and first sector; the writer adds size and ending
    // The file's first bytes, as many as its finishing reads, kept as they are written: the
    // finishing then need not read them back.
    std::size_t startWanted = 0;
    std::vector<std::uint8_t> start;
    std::uint64_t written = 0;
    std::uint64_t sinceRoomCheck = 0;
    bool cut = false;  // met the file system's file-size limit: kept as far as it got
};

// One step of a file's writing, in the order the scan queued it.
struct writeStep {
    enum class kind { write, cutTo, close };
    kind what = kind::write;
    int writer = 0;  // the writer that owns the file
    carvedTarget* target = nullptr;
    const std::uint8_t* bytes = nullptr;  // write: in the group's buffer
    std::uint64_t count = 0;              // write: the bytes; cutTo: the size the file is cut back to
    double sectorsScanned = 0;            // the scan's count when it queued the step, for a failure
    // close only: the file itself, the file offsets of its sectors that could not be read, and
    // how it ended.
    std::unique_ptr<carvedTarget> owned;
    std::vector<std::uint64_t> unreadableAt;
    FileEnding ending = FileEnding::nextHeader;
};

class carvingWriters {
public:
    static constexpr std::size_t kGroups = 8;
    // The writers are woken once this many groups wait for them, not for every group (a
    // wake-up costs the scan thread about as much as carving a chunk), and else look for
    // groups this often: a file is closed and listed soon however slowly the scan goes on.
    static constexpr std::size_t kWakeGroups = 4;
    static constexpr std::chrono::milliseconds kLongestWait{100};

    // writers: how many threads (1 to kMostWriters); groupBytes: the size of each group's buffer.
    // Closed files go to finisher; files removed after a failure are removed from store.
    carvingWriters(int writers, std::size_t groupBytes, const tempStore& store, const StoreReserve& reserve,
                   finishingThreads& finisher);
    ~carvingWriters();
    carvingWriters(const carvingWriters&) = delete;
    carvingWriters& operator=(const carvingWriters&) = delete;

    // The buffer of the group being filled, and the steps that go with it.
    std::uint8_t* buffer() const;
    void add(writeStep step);

    // Hands the group being filled to the writers and takes the next free one, waiting while all
    // of them are still with the writers: a failure is seen within the ring's depth.
    void handOver();
    // Hands over and waits until everything queued is written.
    void drain();
    // Drains; the threads end. Nothing may be added afterwards.
    void finish();

    // The bytes queued and not yet written: room on the store that is spoken for.
    std::uint64_t unwritten() const { return queued - written.load(); }

    // The writer for a new file. With more than one, files go to them in turn while the store has
    // more room than the margin; below it each file goes to the writer of the one before, so that
    // files are written in their order and a full store is met at the first file that does not fit.
    int writerFor(const std::optional<StoreRoom>& room);

    // A write or close that failed (not the file-size limit): the failure of the file with the
    // lowest number. Every file before it is kept and listed, the failing one as far as it got;
    // every file after it is closed and removed.
    bool failed() const { return failedAt.load() != kNoFailure; }
    std::optional<CarvingFailure> failure() const;

private:
    static constexpr int kNoFailure = 1 << 30;
    struct group;

    void run(int writer);
    void perform(writeStep& step);
    void fail(const carvedTarget& target, const writeStep& step, const std::string& reason);
    void closed(int number, std::optional<CarvedFile> file);
    std::size_t slowestDone() const;

    const tempStore& store;
    const StoreReserve reserve;
    finishingThreads& finisher;
    const std::uint64_t margin;
    std::vector<std::unique_ptr<group>> groups;

    mutable std::mutex mutex;
    std::condition_variable work;   // a group was handed over, or the end has come
    std::condition_variable freed;  // a writer is through with a group
    std::size_t filling = 0;        // the number of the group being filled (its slot: filling % kGroups)
    std::vector<std::size_t> done;  // per writer: the groups it is through with
    bool draining = false;          // drain() waits for everything handed over
    bool closing = false;
    int lastWriter = 0;

    std::uint64_t queued = 0;               // by the scan thread
    std::atomic<std::uint64_t> written{0};  // by the writers, or dropped by them

    std::atomic<int> failedAt{kNoFailure};
    mutable std::mutex failureMutex;
    std::optional<CarvingFailure> firstFailure;

    std::mutex closedMutex;
    std::map<int, std::optional<CarvedFile>> closedAhead;  // closed before a file with a lower number
    int nextToList = 1;

    std::vector<std::thread> threads;
};
