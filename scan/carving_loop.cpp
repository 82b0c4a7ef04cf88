#include "scan/carving_loop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "scan/card_entry_pass.h"
#include "scan/carving_writers.h"
#include "scan/continuation_search.h"
#include "scan/ends/file_end_watch.h"
#include "scan/finishing_threads.h"
#include "scan/found_file_finishing.h"
#include "scan/header_matcher.h"
#include "scan/scan_labels.h"

namespace {

// A file cut by another file's header waits behind at most this many whole files, and no
// further from its cut than this, for its continuation.
constexpr int kMostFilesBehindCut = 16;
constexpr std::uint64_t kMostBytesBehindCut = std::uint64_t{64} << 20;

// How often a paused scan looks at its flags again.
constexpr auto kPausePoll = std::chrono::milliseconds(20);

// Chunks are read one at a time into consecutive slots of a group of the writers' ring, and the
// current file's sectors in it are queued together: far fewer (and page-sized) writes than one
// per chunk. A group is handed to the writers when it is full, before a pause and at the end.
constexpr std::size_t kChunksPerGroup = 8;

// The bytes to be read: the device's sectors as measured at the start, and on an image file
// whose size is no whole number of sectors, its partial last sector too.
std::uint64_t measuredBytes(int fd, const DeviceGeometry& geometry) {
    const std::uint64_t whole = std::uint64_t{geometry.blockSize} * geometry.blockCount;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return whole;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    return size > whole && size - whole < geometry.blockSize ? size : whole;
}

}  // namespace

// The state of one scan, from the first read to the closing of the device.
class carvingLoop::scanRun {
public:
    scanRun(carvingLoop& loop, int fd)
        : loop(loop),
          fd(fd),
          store(loop.store.path),
          finisher(
              defaultFinishingThreads(), [](const CarvedFile& file) { return finishFoundFile(file); },
              [this](const FoundFileRecord& record) {
                  if (cards) cards->carved(record);
                  this->loop.listFoundFile(record);
              }) {}

    ScanOutcome run(const TaskHandle& task) {
        std::string storeError;
        const bool storeReady =
            loop.store.heldFd >= 0 ? store.openHeld(loop.store.heldFd, storeError) : store.prepare(storeError);
        loop.flags.sleeping = false;

        const DeviceGeometry geometry = loop.reader.geometry(fd);
        if (!geometry.blockSizeReported) loop.diagnostics.out("Error getting preferred block size");
        blockSize = geometry.blockSize;
        blockCount = geometry.blockCount;
        deviceBytes = measuredBytes(fd, geometry);
        loop.sink.scanStarted(static_cast<double>(blockCount) + kSectorsPerChunk);
        start = std::chrono::steady_clock::now();

        if (task.cancelled || !loop.flags.action) {
            finisher.finishAll();
            loop.dProcs.driveClose(fd);
            return outcome;
        }
        if (storeReady) {
            carve();
        } else {
            fail(storeError, "");
        }
        loop.flags.action = false;
        if (current) finishAtStop(outcome.end == ScanEnd::deviceLost ? FileEnding::deviceLost : FileEnding::deviceEnd);
        finishHeld();
        if (writers) writers->finish();  // every file is closed, or removed after a failure
        finisher.finishAll();            // every record is handed over before the scan tells its end
        if (cards) finishCards();
        loop.dProcs.driveClose(fd);
        takeWritersFailure();
        if (outcome.failure) loop.sink.carvingFailed(*outcome.failure);
        outcome.sectorsScanned = sectorsScanned;
        outcome.badSectors = badSectors;
        outcome.notReadSectors = notReadSectors;
        outcome.filesFound = loop.filesFound;
        outcome.filesWithUnreadableSectors = loop.filesWithUnreadableSectors;
        return outcome;
    }

private:
    void carve() {
        const headerMatcher matcher(loop.choosenFileTypes);
        watch.emplace(loop.ends, deviceBytes);
        const std::size_t chunkSize = std::size_t{blockSize} * kSectorsPerChunk;
        writers.emplace(loop.writers, chunkSize * kChunksPerGroup, store, loop.store.reserve, finisher);
        sectorReader sectors(loop.reader, fd, blockSize, loop.readPolicy);
        cards.emplace(fd, loop.reader);
        sectors.markKnownUnreadable(loop.knownUnreadable);
        std::size_t slot = 0;
        outcome.end = ScanEnd::stopped;

        while (waitWhilePaused(slot)) {
            if (position >= deviceBytes) {
                loop.flags.action = false;
                outcome.end = ScanEnd::deviceEnd;
                break;
            }
            // Never past the size measured at the start: a device that grew is read as it was.
            const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize, deviceBytes - position));
            std::uint8_t* chunk = writers->buffer() + slot * chunkSize;
            const ChunkRead got = sectors.read(position, chunk, wanted);
            if (got.bytes > 0) {
                cards->look(position, chunk, got.bytes);
                if (!carveChunk(matcher, chunk, got.bytes, sectors)) return;
                position += got.bytes;
                badSectors += static_cast<int>(got.badSectors);
                notReadSectors += static_cast<int>(got.notReadSectors);
                progress.remainingSeconds = remainingSeconds(elapsedSeconds(), sectorsScanned, blockCount);
                reportProgress();
            }
            if (got.deviceLost) {
                loop.flags.action = false;
                outcome.end = ScanEnd::deviceLost;
                outcome.lostReason = std::strerror(got.lostErrno);
                break;
            }
            if (got.bytes == 0) {
                loop.flags.action = false;
                outcome.end = ScanEnd::sourceEnded;
                break;
            }
            // A short chunk leaves a hole before the next slot: the group goes as it is.
            if (++slot == kChunksPerGroup || got.bytes < chunkSize) {
                queueRun();
                writers->handOver();
                slot = 0;
                if (writers->failed()) return;
            }
        }
        queueRun();
    }

    // True when the next chunk is to be read: waits, reading nothing, while the scan is
    // paused, so that no part of the device goes unsearched. Everything carved so far is
    // written before the wait.
    bool waitWhilePaused(std::size_t& slot) {
        if (loop.flags.action && loop.flags.sleeping) {
            queueRun();
            writers->drain();
            slot = 0;
            if (writers->failed()) return false;
            const auto pausedAt = std::chrono::steady_clock::now();
            while (loop.flags.action && loop.flags.sleeping) std::this_thread::sleep_for(kPausePoll);
            // The time spent paused is no scanning time: counted, it would swell the estimate.
            start += std::chrono::steady_clock::now() - pausedAt;
        }
        return loop.flags.action;
    }

    // Carves the sectors of one chunk. The current file's sectors gather as one run of bytes
    // in the group, queued by queueRun. A partial last sector (the end of an image file
    // whose size is no whole number of sectors) goes into the current file but is not
    // counted. With format ends, the file in hand may hold a header sector as its own data
    // and may end inside a sector: the bytes after its end belong to no file. A sector that
    // could not be read is zeros in the chunk: no header is matched in it, and nothing of the
    // file's structure is believed from it. A file that a header cut may be held while the file
    // that cut it is carved, and go on behind it (see resumeOrFinishHeld). False when the store
    // failed; the chunk is then not counted.
    bool carveChunk(const headerMatcher& matcher, const std::uint8_t* chunk, std::size_t bytes,
                    const sectorReader& sectors) {
        for (std::size_t offset = 0, next = 0; offset < bytes; offset = next) {
            const std::uint8_t* sector = chunk + offset;
            const std::size_t sectorBytes = std::min<std::size_t>(blockSize, bytes - offset);
            const std::uint64_t at = position + offset;
            const bool readable = sectors.state(offset / blockSize) == SectorState::read;
            std::size_t done = sectorBytes;
            if (held && held->resumeAt && at >= *held->resumeAt) {
                if (at == *held->resumeAt && !current) {
                    resumeHeld(at);
                } else {
                    finishHeld();  // another file holds its continuation's first sector
                }
            }
            // The matcher's first-byte filter turns nearly every sector away: only a match asks
            // the file in hand whether the header is its own data.
            int type = readable ? startsFile(matcher, chunk, offset, bytes) : -1;
            if (type >= 0 && current && watch->holds(at, sector, sectorBytes)) type = -1;
            if (type >= 0) {
                const std::string& extension = loop.choosenFileTypes[static_cast<std::size_t>(type)].extension;
                if (!watch->begins(extension, at, sector, sectorBytes, bytes - offset)) type = -1;
            }
            if (type >= 0) {
                queueRun();
                if (current) endAtHeader(at);
                if (!startFile(loop.choosenFileTypes[static_cast<std::size_t>(type)].extension, at / blockSize)) {
                    return false;
                }
                watch->start();
                append(sector, static_cast<std::size_t>(watch->length()));
            } else if (current) {
                const std::uint64_t before = currentSize + runBytes;
                std::uint64_t after = 0;
                if (readable) {
                    done = dataRun(matcher, chunk, offset, bytes, sectors);
                    after = watch->take(sector, done);
                } else {
                    unreadableAt.push_back(before);
                    after = watch->takeUnreadable(sectorBytes);
                }
                if (after >= before) {
                    append(sector, static_cast<std::size_t>(after - before));
                } else {
                    cutBack(before - after);
                }
            }
            next = offset + done;
            if (current && !held && unreadableAt.empty()) {
                if (const std::optional<std::uint64_t> lost = watch->takeLost()) lookAcrossGap(*lost, next);
            }
            if (current && watch->ended()) {  // its format's end, or its ceiling
                queueRun();
                const FileEnding ending = watch->ending();
                const std::uint64_t start = watch->startOffset();
                const std::uint64_t end = watch->endOffset();
                finishCurrentFile(ending);
                if (held && !held->resumeAt) resumeOrFinishHeld(ending, start, end, next);
            }
        }
        sectorsScanned += static_cast<double>(bytes / blockSize);
        return true;
    }

    // The type whose header the readable sector at offset starts with, or -1.
    int startsFile(const headerMatcher& matcher, const std::uint8_t* chunk, std::size_t offset,
                   std::size_t bytes) const {
        return bytes - offset >= kHeaderLength ? matcher.match(chunk + offset) : -1;
    }

    // The bytes from offset on that the file in hand takes in one go: the readable sector there,
    // which is its data, and the readable sectors after it in the chunk that start with no
    // header, as many as it can take at once (see fileEndWatch::mostAtOnce). A sector with a
    // header ends the run: whether it is the file's data depends on what came before it.
    std::size_t dataRun(const headerMatcher& matcher, const std::uint8_t* chunk, std::size_t offset, std::size_t bytes,
                        const sectorReader& sectors) const {
        const std::uint64_t most = watch->mostAtOnce(blockSize);
        std::size_t end = offset + blockSize;
        while (end < bytes && end - offset < most && sectors.state(end / blockSize) == SectorState::read &&
               startsFile(matcher, chunk, end, bytes) < 0) {
            end += blockSize;
        }
        return std::min(end, bytes) - offset;
    }

    void append(const std::uint8_t* bytes, std::size_t count) {
        if (count == 0) return;
        if (runBytes == 0) runStart = bytes;
        runBytes += count;
    }

    // Takes back the last bytes given to the current file: its end lay in a sector already
    // given to it. Those still in the run are dropped; those already queued are cut off.
    void cutBack(std::uint64_t excess) {
        const std::size_t fromRun = static_cast<std::size_t>(std::min<std::uint64_t>(excess, runBytes));
        runBytes -= fromRun;
        excess -= fromRun;
        if (excess == 0) return;
        currentSize -= excess;
        queue(writeStep::kind::cutTo, nullptr, currentSize);
    }

    // Creates the next file. A failure here is told at once, unless a write before it failed.
    bool startFile(const std::string& extension, std::uint64_t firstSector) {
        ++fileCounter;
        const std::string name = carvedFileName(fileCounter, extension);
        if (writers->failed()) return false;
        std::optional<StoreRoom> room = store.room();
        // What the writers have still to write takes room too: the reserve is kept as if the
        // files were written as they come.
        if (room) room->availableBytes -= std::min(room->availableBytes, writers->unwritten());
        if (auto why = storeRoomProblem(room, loop.store.reserve)) {
            failBeforeWriting(*why, name);
            return false;
        }
        const int created = store.createFile(name);
        if (created < 0) {
            failBeforeWriting(std::strerror(errno), name);
            return false;
        }
        current = std::make_unique<carvedTarget>();
        current->fd = created;
        current->file = CarvedFile{store.pathOf(name),
                                   fileCounter,
                                   extension,
                                   std::nullopt,
                                   {},
                                   firstSector,
                                   FileEnding::nextHeader,
                                   loop.ends == carvingEnds::format};
        current->startWanted = finishingStartLength(extension);
        current->start = finisher.spareStart();
        current->start.reserve(current->startWanted);
        currentWriter = writers->writerFor(room);
        currentSize = 0;
        return true;
    }

    // Queues the pending run for the current file's writer, as one write.
    void queueRun() {
        if (runBytes == 0) return;
        queue(writeStep::kind::write, runStart, runBytes);
        currentSize += runBytes;
        runBytes = 0;
    }

    void queue(writeStep::kind what, const std::uint8_t* bytes, std::uint64_t count) {
        writeStep step;
        step.what = what;
        step.writer = currentWriter;
        step.target = current.get();
        step.bytes = bytes;
        step.count = count;
        step.sectorsScanned = sectorsScanned;
        writers->add(std::move(step));
    }

    // Queues the current file's close; its writer then hands it to its finishing. A file that
    // failed part-way is listed too: it holds what was carved of it, and the failure names it.
    void finishCurrentFile(FileEnding ending) {
        queueClose(std::move(current), currentWriter, std::move(unreadableAt), ending);
        unreadableAt.clear();
    }

    void queueClose(std::unique_ptr<carvedTarget> target, int writer, std::vector<std::uint64_t> unreadable,
                    FileEnding ending) {
        writeStep step;
        step.what = writeStep::kind::close;
        step.writer = writer;
        step.target = target.get();
        step.sectorsScanned = sectorsScanned;
        step.owned = std::move(target);
        step.unreadableAt = std::move(unreadable);
        step.ending = ending;
        writers->add(std::move(step));
        ++filesFinished;
    }

    // A header at device offset `at` cuts the current file. A file cut before its format's end
    // is held open, unless one is held already: one held behind the file that is now cut in
    // turn goes on nowhere, one whose continuation was found stays held. A resumed file that is
    // cut again goes back to its first cut.
    void endAtHeader(std::uint64_t at) {
        const FileEnding ending = watch->endingAtHeader(at);
        if (watch->resumed()) cutTo(watch->lengthAtHeader());
        if (held && !held->resumeAt) finishHeld();
        if (!held && ending == FileEnding::nextHeader && unreadableAt.empty() && watch->mayHold()) {
            watch->hold(ending);
            held = heldFile{std::move(current), currentWriter, currentSize, ending, std::nullopt};
            return;
        }
        finishCurrentFile(ending);
    }

    // The scan stops with a file in hand: a resumed one ends as it was cut, as the
    // continuation's end was not reached.
    void finishAtStop(FileEnding ending) {
        if (watch && watch->resumed()) {
            ending = watch->endingAtHeader(0);
            cutTo(watch->lengthAtHeader());
        }
        finishCurrentFile(ending);
    }

    void cutTo(std::uint64_t length) {
        const std::uint64_t now = currentSize + runBytes;
        if (length < now) cutBack(now - length);
    }

    // The file carved while one was held has ended, at device offsets start to end. Where it
    // ended by its format, the held file's continuation is looked for behind it (see
    // continuation_search.h), from no earlier than the chunk in hand, whose bytes are still
    // here: it goes on there, the scan coming back to that sector if it passed it (next: the
    // chunk offset the scan goes on at). Where it does not, the held file waits behind the next
    // file, as long as whole files follow one another, a few of them and not far from its cut.
    // Else it is finished as it was cut.
    void resumeOrFinishHeld(FileEnding ending, std::uint64_t start, std::uint64_t end, std::size_t& next) {
        if (ending != FileEnding::format) return finishHeld();
        const cutFile cut = watch->held();
        const std::optional<std::uint64_t> at = findContinuation(loop.reader, fd, cut, start, std::max(end, position),
                                                                 deviceBytes, blockSize, cards->clustersAt(cut.start));
        if (!at) {
            if (++held->filesBehind >= kMostFilesBehindCut || end - (cut.start + cut.length) >= kMostBytesBehindCut)
                finishHeld();
            return;
        }
        held->resumeAt = *at;
        if (*at < position + next) next = static_cast<std::size_t>(*at - position);
    }

    // The current file's walk was lost at device offset `lost`: where a later cluster near it
    // continues the file (see findAcrossGap), the file is cut back to its cut and held until the
    // scan comes to that cluster, coming back to it if it passed it (next, as above).
    void lookAcrossGap(std::uint64_t lost, std::size_t& next) {
        std::optional<gapContinuation> found =
            findAcrossGap(loop.reader, fd, current->file.extension, watch->startOffset(), lost, watch->ceilingBytes(),
                          position, deviceBytes, cards->clustersAt(watch->startOffset()));
        if (!found) return;
        cutTo(found->cutLength);
        queueRun();
        watch->holdCut(std::move(found->walk), found->cutLength, FileEnding::nextHeader);
        held = heldFile{std::move(current), currentWriter, currentSize, FileEnding::nextHeader, found->resumeAt};
        if (found->resumeAt < position + next) next = static_cast<std::size_t>(found->resumeAt - position);
    }

    // The held file becomes the current file again, its next bytes the sector at `at`.
    void resumeHeld(std::uint64_t at) {
        current = std::move(held->target);
        currentWriter = held->writer;
        currentSize = held->size;
        unreadableAt.clear();
        held.reset();
        watch->resume(at);
    }

    // The held file ends as it was cut.
    void finishHeld() {
        if (!held) return;
        watch->dropHeld();
        queueClose(std::move(held->target), held->writer, {}, held->ending);
        held.reset();
    }

    // A failure on the scan thread, before anything of the file was written: it stands unless
    // a write queued before it failed, which the writers tell once they are through.
    void failBeforeWriting(const std::string& reason, const std::string& filename) {
        finishHeld();  // kept and listed, as the files before it
        writers->drain();
        if (!writers->failed()) fail(reason, filename);
    }

    // The card's folders name the carved files; after a whole scan that the store took, the
    // files they list that were not carved are recovered from their entries.
    void finishCards() {
        const CardRecovery recovery{
            store,
            loop.store.reserve,
            loop.choosenFileTypes,
            fileCounter,
            [this](const FoundFileRecord& record) { loop.listFoundFile(record); },
            [this](const std::string& reason, const std::string& filename) { fail(reason, filename); }};
        const bool whole = outcome.end == ScanEnd::deviceEnd && !outcome.failure && !writers->failed();
        cards->finish(loop.sink, blockSize, whole ? &recovery : nullptr);
    }

    void takeWritersFailure() {
        if (!writers || !writers->failed()) return;
        outcome.failure = writers->failure();
        outcome.end = ScanEnd::storeFailure;
    }

    void fail(const std::string& reason, const std::string& filename) {
        if (outcome.failure) return;
        CarvingFailure failure;
        failure.reason = reason;
        failure.filename = filename;
        failure.sectorsScanned = sectorsScanned;
        failure.filesKept = filesFinished;  // the file in hand is not among them
        outcome.failure = failure;
        outcome.end = ScanEnd::storeFailure;
    }

    void reportProgress() {
        progress.sectorsScanned = sectorsScanned;
        progress.blockCount = blockCount;
        progress.badSectors = badSectors;
        progress.notReadSectors = notReadSectors;
        loop.sink.progressChanged(progress);
    }

    double elapsedSeconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    carvingLoop& loop;
    const int fd;
    tempStore store;
    std::uint32_t blockSize = 512;
    std::uint64_t blockCount = 0;
    std::uint64_t deviceBytes = 0;  // measured at the start: nothing beyond is read
    std::uint64_t position = 0;     // bytes of the device read or passed over before the chunk in hand
    std::chrono::steady_clock::time_point start;
    double sectorsScanned = 0;
    int badSectors = 0;
    int notReadSectors = 0;
    ScanProgress progress;
    int fileCounter = 0;
    std::unique_ptr<carvedTarget> current;    // the file in hand, open while its sectors come
    int currentWriter = 0;                    // the writer that owns it
    std::uint64_t currentSize = 0;            // bytes queued for it
    std::vector<std::uint64_t> unreadableAt;  // file offsets of its sectors that could not be read
    const std::uint8_t* runStart = nullptr;   // the current file's bytes in the group, not yet queued
    std::size_t runBytes = 0;
    std::optional<fileEndWatch> watch;  // where the file in hand ends
    // A file that a header cut before its format's end, open while the file that cut it is
    // carved: it goes on at resumeAt once found there, or ends as it was cut.
    struct heldFile {
        std::unique_ptr<carvedTarget> target;
        int writer = 0;
        std::uint64_t size = 0;  // bytes queued for it
        FileEnding ending = FileEnding::nextHeader;
        std::optional<std::uint64_t> resumeAt;
        int filesBehind = 0;  // whole files carved behind its cut, that did not continue it
    };
    std::optional<heldFile> held;
    int filesFinished = 0;  // queued for their close
    ScanOutcome outcome;
    std::optional<cardEntryPass> cards;     // what the card's file systems add; made as carving starts
    finishingThreads finisher;              // finishes the closed files, lists them in the order of their numbers
    std::optional<carvingWriters> writers;  // write and close the files; ended before the finisher
};

carvingLoop::carvingLoop(FormatList choosenFileTypes, ScanFlags& flags, ScanSink& sink, diskProcs& dProcs,
                         platform::Diagnostics& diagnostics, CarvingStore store, DeviceReader& reader)
    : choosenFileTypes(std::move(choosenFileTypes)),
      flags(flags),
      sink(sink),
      dProcs(dProcs),
      diagnostics(diagnostics),
      store(std::move(store)),
      reader(reader) {
    initialiseImageReader();
}

void carvingLoop::useWriters(int count) { writers = std::clamp(count, 1, kMostWriters); }

ScanOutcome carvingLoop::searchWait(const ScanArgument& argument, const TaskHandle& withTask) {
    filesFound = 0;
    filesWithUnreadableSectors = 0;
    return scanRun(*this, argument.fileDesc).run(withTask);
}

void carvingLoop::listFoundFile(const FoundFileRecord& record) {
    sink.fileFound(record);
    ++filesFound;
    if (record.unreadableSectors > 0) ++filesWithUnreadableSectors;
}
