#include "scan/carving_writers.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/write_all.h"

namespace {

// How much is written to a carved file between two looks at the room left on the store's
// file system: far less than its reserve, and few enough looks to cost nothing.
constexpr std::uint64_t kRoomCheckBytes = std::uint64_t{16} << 20;

// Two writers are used only while the store has this much room beyond what the ring holds.
constexpr std::uint64_t kTwoWriterRoom = std::uint64_t{1} << 30;

// A group's buffer, page-aligned: the kernel copies into a misaligned buffer several times
// slower, and that copy is most of the cost of a scan.
class alignedBuffer {
public:
    explicit alignedBuffer(std::size_t size) : bytes(static_cast<std::uint8_t*>(::operator new[](size, kAlignment))) {}
    ~alignedBuffer() { ::operator delete[](bytes, kAlignment); }
    alignedBuffer(const alignedBuffer&) = delete;
    alignedBuffer& operator=(const alignedBuffer&) = delete;
    std::uint8_t* data() const { return bytes; }

private:
    static constexpr std::align_val_t kAlignment{4096};
    std::uint8_t* bytes;
};

}  // namespace

int defaultCarvingWriters() {
    if (const char* value = std::getenv("KELVARION_WRITERS"); value && *value) {
        char* end = nullptr;
        const long count = std::strtol(value, &end, 10);
        if (*end == '\0' && count >= 1 && count <= kMostWriters) return static_cast<int>(count);
    }
    return std::thread::hardware_concurrency() >= 4 ? 2 : 1;
}

struct carvingWriters::group {
    explicit group(std::size_t bytes) : buffer(bytes) { steps.reserve(64); }
    alignedBuffer buffer;
    std::vector<writeStep> steps;
};

carvingWriters::carvingWriters(int writers, std::size_t groupBytes, const tempStore& store, const StoreReserve& reserve,
                               finishingThreads& finisher)
    : store(store),
      reserve(reserve),
      finisher(finisher),
      margin(kTwoWriterRoom + kGroups * groupBytes),
      done(static_cast<std::size_t>(std::clamp(writers, 1, kMostWriters)), 0) {
    for (std::size_t i = 0; i < kGroups; ++i) groups.push_back(std::make_unique<group>(groupBytes));
    for (std::size_t i = 0; i < done.size(); ++i) threads.emplace_back([this, i] { run(static_cast<int>(i)); });
}

carvingWriters::~carvingWriters() { finish(); }

std::uint8_t* carvingWriters::buffer() const { return groups[filling % kGroups]->buffer.data(); }

void carvingWriters::add(writeStep step) {
    if (step.what == writeStep::kind::write) queued += step.count;
    groups[filling % kGroups]->steps.push_back(std::move(step));
}

std::size_t carvingWriters::slowestDone() const { return *std::min_element(done.begin(), done.end()); }

void carvingWriters::handOver() {
    // A group that gives no file anything (a scan that finds nothing) is filled again at once.
    if (groups[filling % kGroups]->steps.empty()) return;
    std::unique_lock lock(mutex);
    ++filling;
    if (filling - slowestDone() >= kWakeGroups) work.notify_all();
    freed.wait(lock, [this] { return filling - slowestDone() < kGroups; });
    lock.unlock();
    groups[filling % kGroups]->steps.clear();  // the files closed in it are gone with their steps
}

void carvingWriters::drain() {
    handOver();
    std::unique_lock lock(mutex);
    draining = true;
    work.notify_all();
    freed.wait(lock, [this] { return slowestDone() == filling; });
    draining = false;
}

void carvingWriters::finish() {
    if (threads.empty()) return;
    drain();
    {
        std::lock_guard lock(mutex);
        closing = true;
    }
    work.notify_all();
    for (std::thread& thread : threads) thread.join();
    threads.clear();
    for (auto& each : groups) each->steps.clear();
}

int carvingWriters::writerFor(const std::optional<StoreRoom>& room) {
    if (done.size() > 1 && room && room->availableBytes > margin) {
        lastWriter = (lastWriter + 1) % static_cast<int>(done.size());
    }
    return lastWriter;
}

std::optional<CarvingFailure> carvingWriters::failure() const {
    std::lock_guard lock(failureMutex);
    return firstFailure;
}

void carvingWriters::run(int writer) {
    std::unique_lock lock(mutex);
    std::size_t& mine = done[static_cast<std::size_t>(writer)];
    while (true) {
        work.wait_for(lock, kLongestWait,
                      [&] { return filling - mine >= kWakeGroups || (mine < filling && draining) || closing; });
        if (mine == filling && closing) return;  // everything handed over is written
        while (mine < filling) {
            group& current = *groups[mine % kGroups];
            lock.unlock();
            for (writeStep& step : current.steps) {
                if (step.writer != writer) continue;
                perform(step);
                if (step.what == writeStep::kind::write) written += step.count;  // or given up
            }
            lock.lock();
            ++mine;
            freed.notify_all();
        }
    }
}

void carvingWriters::perform(writeStep& step) {
    carvedTarget& target = *step.target;
    const int number = target.file.number;
    if (step.what == writeStep::kind::close) {
        if (close(target.fd) != 0 && errno != EINTR) fail(target, step, std::strerror(errno));
        target.fd = -1;
        if (number > failedAt.load()) {  // created after the file that failed
            store.removeFile(target.file.path.filename().string());
            closed(number, std::nullopt);
            return;
        }
        CarvedFile file = std::move(target.file);
        file.size = target.written;
        file.start = std::move(target.start);
        file.ending = target.cut ? FileEnding::fileSystemLimit : step.ending;
        // Those of its unreadable sectors that lie within it as it ended.
        file.unreadableSectors =
            static_cast<std::uint64_t>(std::count_if(step.unreadableAt.begin(), step.unreadableAt.end(),
                                                     [&target](std::uint64_t at) { return at < target.written; }));
        closed(number, std::move(file));
        return;
    }
    // Nothing more is written after a failure, nor past the file-size limit.
    if (number >= failedAt.load() || (target.cut && step.what == writeStep::kind::write)) return;
    if (step.what == writeStep::kind::cutTo) {
        // The file's end lay in bytes already written.
        if (step.count >= target.written) return;
        if (ftruncate(target.fd, static_cast<off_t>(step.count)) != 0) {
            fail(target, step, std::strerror(errno));
            return;
        }
        target.written = step.count;
        if (target.start.size() > target.written) target.start.resize(static_cast<std::size_t>(target.written));
        return;
    }
    const std::size_t written = platform::writeAll(target.fd, step.bytes, static_cast<std::size_t>(step.count));
    if (target.start.size() < target.startWanted) {
        const std::size_t kept = std::min(target.startWanted - target.start.size(), written);
        target.start.insert(target.start.end(), step.bytes, step.bytes + kept);
    }
    target.written += written;
    target.sinceRoomCheck += written;
    if (written < step.count) {
        // At the file system's file-size limit the file ends where it got to, and the scan goes on.
        if (errno == EFBIG) {
            target.cut = true;
        } else {
            fail(target, step, std::strerror(errno));
        }
        return;
    }
    if (target.sinceRoomCheck >= kRoomCheckBytes) {
        target.sinceRoomCheck = 0;
        if (auto why = storeRoomProblem(storeRoomOf(target.fd), reserve)) fail(target, step, *why);
    }
}

void carvingWriters::fail(const carvedTarget& target, const writeStep& step, const std::string& reason) {
    std::lock_guard lock(failureMutex);
    const int number = target.file.number;
    if (number >= failedAt.load()) return;
    CarvingFailure failure;
    failure.reason = reason;
    failure.filename = target.file.path.filename().string();
    failure.sectorsScanned = step.sectorsScanned;
    failure.filesKept = number - 1;  // every file before it; the failing one is not among them
    firstFailure = failure;
    failedAt = number;
}

void carvingWriters::closed(int number, std::optional<CarvedFile> file) {
    std::lock_guard lock(closedMutex);
    closedAhead.emplace(number, std::move(file));
    // A file is listed once every file before it is closed: no file before it can fail any more.
    for (auto next = closedAhead.begin(); next != closedAhead.end() && next->first == nextToList;
         next = closedAhead.erase(next), ++nextToList) {
        std::optional<CarvedFile>& ready = next->second;
        if (!ready) continue;
        if (next->first > failedAt.load()) {
            store.removeFile(ready->path.filename().string());  // closed before an earlier file failed
            continue;
        }
        finisher.queue(std::move(*ready));
    }
}
