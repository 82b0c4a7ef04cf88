#include "imaging/imaging.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

namespace {

// 64 KiB a read: large enough for the good areas to go at the card's speed, small enough that
// a chunk that fails (and is then read sector by sector) costs little.
constexpr std::size_t kImagingChunkSectors = 128;

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string systemError(int err) { return std::error_code(err, std::system_category()).message(); }

class imagingRun {
public:
    imagingRun(const ImagingSetup& setup, ImagingMap& map, const std::atomic<bool>& keepGoing)
        : setup(setup),
          map(map),
          keepGoing(keepGoing),
          now(setup.now ? setup.now : sectorReader::clock(steadySeconds)),
          reader(setup.device, setup.sourceFd, setup.blockSize, setup.policy, now),
          buffer(std::size_t{setup.blockSize} * kImagingChunkSectors),
          started(now()),
          lastSave(started),
          leftAtStart(left()),
          savedBytes(map.bytesWith(AreaStatus::finished)) {}

    ImagingOutcome run() {
        firstPass() && secondPass();
        map.currentStatus = outcome.end == ImagingEnd::complete && left() == 0 ? '+' : map.currentStatus;
        if (!save() && outcome.end != ImagingEnd::writeFailed) failedSave();
        outcome.last = progress();
        outcome.mapSavedBytes = savedBytes;
        return outcome;
    }

private:
    // Over the non-tried areas, chunk by chunk; false once the run ends.
    bool firstPass() {
        map.currentStatus = '?';
        map.currentPass = 1;
        while (auto area = map.next(0, "?")) {
            for (std::uint64_t at = area->pos; at < area->end();) {
                if (!goOn()) return false;
                if (!seekTo(at)) return false;
                const auto bytes = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), area->end() - at));
                const ChunkRead got = reader.read(at, buffer.data(), bytes);
                position = at + got.bytes;
                map.currentPos = position;
                if (!keep(at, got)) return false;
                if (got.deviceLost) return lost(got.lostErrno);
                if (got.bytes == 0) return ended();
                at += got.bytes;
                tick();
            }
        }
        return true;
    }

    // Over the areas passed over, sector by sector. A bad area (what lies between two copied
    // sectors: runs passed over and bad sectors between them) is left once its time budget has
    // gone by without a sector read.
    bool secondPass() {
        map.currentStatus = '/';
        std::uint64_t from = 0;
        double lastRead = now();
        while (auto area = map.next(from, "*/")) {
            const auto before = area->pos == 0 ? std::nullopt : map.next(area->pos - 1, "+");
            if (area->pos == 0 || (before && before->pos == area->pos - 1)) lastRead = now();  // a new bad area
            std::uint64_t at = area->pos;
            for (; at < area->end(); at += setup.blockSize) {
                if (!goOn()) return false;
                if (now() - lastRead >= setup.policy.badAreaSeconds) break;  // the rest is left for another run
                const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(setup.blockSize, area->end() - at));
                int error = 0;
                map.currentPos = at;
                switch (reader.tryAt(at, buffer.data(), count, error)) {
                    case sectorReader::attempt::read:
                        if (!write(at, count)) return false;
                        map.set(at, count, AreaStatus::finished);
                        lastRead = now();
                        break;
                    case sectorReader::attempt::failed: map.set(at, count, AreaStatus::bad); break;
                    case sectorReader::attempt::end: return ended();
                    case sectorReader::attempt::lost: return lost(error);
                }
                tick();
            }
            from = area->end();
        }
        return true;
    }

    void failedSave() {
        saveFailed = true;
        outcome.end = ImagingEnd::writeFailed;
        outcome.reason = "the map could not be saved: " + saveError;
    }

    bool goOn() {
        if (saveFailed) return false;
        if (keepGoing.load()) return true;
        outcome.end = ImagingEnd::stopped;
        return false;
    }

    // The sector reader reads at the descriptor's position.
    bool seekTo(std::uint64_t at) {
        if (at == position) return true;
        if (setup.device.skip(setup.sourceFd, static_cast<std::int64_t>(at) - static_cast<std::int64_t>(position)) < 0)
            return lost(errno);
        position = at;
        return true;
    }

    // Writes the sectors of the chunk that were read and marks every sector in the map.
    bool keep(std::uint64_t at, const ChunkRead& got) {
        if (reader.clean()) {
            if (!write(at, got.bytes, 0)) return false;
            map.set(at, got.bytes, AreaStatus::finished);
            return true;
        }
        for (std::size_t first = 0; first < got.bytes;) {
            const SectorState state = reader.state(first / setup.blockSize);
            std::size_t end = first;
            while (end < got.bytes && reader.state(end / setup.blockSize) == state) end += setup.blockSize;
            end = std::min(end, got.bytes);
            if (state == SectorState::read && !write(at + first, end - first, first)) return false;
            map.set(at + first, end - first,
                    state == SectorState::read  ? AreaStatus::finished
                    : state == SectorState::bad ? AreaStatus::bad
                                                : AreaStatus::nonScraped);
            first = end;
        }
        return true;
    }

    bool write(std::uint64_t at, std::size_t bytes, std::size_t from = 0) {
        for (std::size_t done = 0; done < bytes;) {
            const ssize_t put =
                ::pwrite(setup.imageFd, buffer.data() + from + done, bytes - done, static_cast<off_t>(at + done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                outcome.end = ImagingEnd::writeFailed;
                outcome.reason = "the image could not be written: " + systemError(put < 0 ? errno : ENOSPC);
                return false;
            }
            done += static_cast<std::size_t>(put);
        }
        return true;
    }

    bool lost(int error) {
        outcome.end = ImagingEnd::deviceLost;
        outcome.reason = "the drive stopped answering" + (error ? " (" + systemError(error) + ")" : std::string());
        return false;
    }

    bool ended() {
        outcome.end = ImagingEnd::deviceLost;
        outcome.reason = "the drive ended before its size";
        return false;
    }

    // Saves the map every few seconds and reports progress twice a second.
    void tick() {
        const double t = now();
        if (t - lastSave >= setup.saveSeconds) {
            lastSave = t;
            // A map that cannot be saved would lose the run's work at a power cut: stop.
            if (!save()) failedSave();
        }
        if (setup.progress && t - lastReport >= 0.5) {
            lastReport = t;
            setup.progress(progress());
        }
    }

    // The image first, so that the map never says more than the image holds. The outcome keeps
    // whether the map on disk is behind, and what its last good save said.
    bool save() {
        saveError.clear();
        if (::fdatasync(setup.imageFd) != 0) {
            saveError = "the image could not be flushed: " + systemError(errno);
        } else if (setup.saveMap && !setup.saveMap(map, saveError)) {
            if (saveError.empty()) saveError = "it could not be written";
        }
        outcome.mapError = saveError;
        if (!saveError.empty()) return false;
        savedBytes = map.bytesWith(AreaStatus::finished);
        return true;
    }

    std::uint64_t left() const {
        return map.bytesWith(AreaStatus::nonTried) + map.bytesWith(AreaStatus::nonTrimmed) +
               map.bytesWith(AreaStatus::nonScraped);
    }

    ImagingProgress progress() const {
        ImagingProgress p;
        p.pass = map.currentStatus == '/' ? 2 : 1;
        p.totalBytes = map.size();
        p.finishedBytes = map.bytesWith(AreaStatus::finished);
        p.badBytes = map.bytesWith(AreaStatus::bad);
        p.leftBytes = left();
        const double elapsed = now() - started;
        const std::uint64_t done = leftAtStart > p.leftBytes ? leftAtStart - p.leftBytes : 0;
        if (elapsed > 1 && done > 0)
            p.secondsLeft = static_cast<double>(p.leftBytes) * elapsed / static_cast<double>(done);
        return p;
    }

    const ImagingSetup& setup;
    ImagingMap& map;
    const std::atomic<bool>& keepGoing;
    const sectorReader::clock now;
    sectorReader reader;
    std::vector<std::uint8_t> buffer;
    const double started;
    double lastSave;
    double lastReport = 0;
    const std::uint64_t leftAtStart;
    std::uint64_t savedBytes;    // copied, as the map on disk says
    std::uint64_t position = 0;  // of the source descriptor
    std::string saveError;
    bool saveFailed = false;
    ImagingOutcome outcome;
};

}  // namespace

std::string mapBehindText(const ImagingOutcome& outcome, const std::string& mapPath, std::uint32_t blockSize) {
    if (outcome.mapError.empty()) return {};
    const auto sectors = [blockSize](std::uint64_t bytes) {
        return std::to_string((bytes + blockSize - 1) / blockSize);
    };
    const std::uint64_t since =
        outcome.last.finishedBytes > outcome.mapSavedBytes ? outcome.last.finishedBytes - outcome.mapSavedBytes : 0;
    return "the map " + mapPath + " could not be saved (" + outcome.mapError + "): it still says " +
           sectors(outcome.mapSavedBytes) + " sectors copied, as at its last save; a new run reads the " +
           sectors(since) + " sectors copied since then again";
}

ImagingOutcome copyToImage(const ImagingSetup& setup, ImagingMap& map, const std::atomic<bool>& keepGoing) {
    return imagingRun(setup, map, keepGoing).run();
}
