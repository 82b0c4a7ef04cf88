/*
 * Finds where a fragmented file goes on by trying likely cluster starts in turn. Each candidate
 * gets its own copy of the file's walk; walkFrom() feeds it device bytes until the format ends,
 * breaks or runs out of room. Only a candidate whose walk finds an end is joined to the piece
 * before the cut and put to the costlier decode. findContinuation() is given the cut and its walk,
 * while findAcrossGap() has to guess the cut and so first walks the file again from its start.
 * Reads go by device offset, so the descriptor's position does not move.
 */
#include "scan/continuation_search.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "scan/jpeg_decode_check.h"

namespace {

constexpr std::uint64_t kLargestCluster = std::uint64_t{1} << 20;
constexpr std::size_t kReadBytes = 64 * 1024;
// The first read of a candidate: most that are not the file's fail inside it.
constexpr std::size_t kFirstReadBytes = 4096;

constexpr std::uint64_t kClusterGuesses[] = {4096, 8192, 16384, 32768, 65536, 131072};
constexpr std::uint64_t kWindowClusters = 16;
constexpr int kMostGapDecodings = 8;

// The comparison with first comes before the subtraction, which is unsigned and would wrap for an
// offset ahead of the grid.
bool onGrid(const std::optional<clusterGrid>& grid, std::uint64_t offset) {
    return grid && grid->bytes > 0 && offset >= grid->first && (offset - grid->first) % grid->bytes == 0;
}

std::vector<std::uint64_t> candidates(const cutFile& cut, std::uint64_t innerStart, std::uint64_t from,
                                      std::uint32_t sectorBytes, const std::optional<clusterGrid>& grid) {
    std::vector<std::uint64_t> starts;
    const std::uint64_t distance = innerStart - cut.start;
    if (innerStart <= cut.start || from < cut.start) return starts;
    if (onGrid(grid, cut.start) && onGrid(grid, innerStart)) {
        // Rounds up to a cluster start counted from the cut file's start; a `from` already on one
        // stays as it is.
        starts.push_back(cut.start + (from - cut.start + grid->bytes - 1) / grid->bytes * grid->bytes);
        return starts;
    }
    // Both starts lie on cluster starts, so no power of two above the distance's lowest set bit
    // can be the cluster size. A distance of 98304 (65536 + 32768) gives 32768. With 512-byte
    // sectors and `from` 100000 bytes past the cut file's start, the sizes from 32768 down to 512
    // give 131072, 114688, 106496, 102400 and three times 100352: five candidates once sorted and
    // made unique.
    std::uint64_t cluster = std::min(distance & (~distance + 1), kLargestCluster);  // its lowest set bit
    for (; cluster >= sectorBytes; cluster /= 2) {
        const std::uint64_t past = from - cut.start;
        starts.push_back(cut.start + (past + cluster - 1) / cluster * cluster);
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

enum class walked { ended, failed, noEnd };

// Looks at 512 bytes at most, whatever the device's sector size, and at fewer after a short read.
// The count must not be 0.
bool uniformStart(const std::uint8_t* bytes, std::size_t count) {
    const std::size_t sector = std::min<std::size_t>(count, 512);
    return std::all_of(bytes, bytes + sector, [&](std::uint8_t b) { return b == bytes[0]; });
}

// Feeds the bytes from `at` on to the walk until it leaves following; noEnd when it reaches the
// file's limit, the device's end or a sector that does not read first. uniformFails: a first
// sector of one byte value throughout (erased or zeroed flash) is no continuation.
walked walkFrom(DeviceReader& reader, int fd, fileEnd& walk, std::uint64_t at, std::uint64_t room,
                std::uint64_t deviceBytes, std::vector<std::uint8_t>& buffer, bool uniformFails = false) {
    for (std::uint64_t fed = 0; fed < room && at < deviceBytes;) {
        const std::uint64_t step = fed == 0 ? kFirstReadBytes : kReadBytes;
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>({step, room - fed, deviceBytes - at}));
        const ssize_t got = reader.readAt(fd, buffer.data(), wanted, static_cast<std::int64_t>(at));
        if (got <= 0) return walked::noEnd;
        const auto bytes = static_cast<std::size_t>(got);
        if (fed == 0 && uniformFails && uniformStart(buffer.data(), bytes)) return walked::failed;
        switch (walk.feed(buffer.data(), bytes)) {
            case fileEnd::state::following: break;
            case fileEnd::state::ended: return walked::ended;
            case fileEnd::state::notAStart:
            case fileEnd::state::lost: return walked::failed;
        }
        // Counts what was really read, so a short read goes on at the right byte and does not end
        // the walk.
        fed += bytes;
        at += bytes;
    }
    return walked::noEnd;
}

}  // namespace

std::optional<std::uint64_t> findContinuation(DeviceReader& reader, int fd, const cutFile& cut,
                                              std::uint64_t innerStart, std::uint64_t from, std::uint64_t deviceBytes,
                                              std::uint32_t sectorBytes, std::optional<clusterGrid> grid) {
    // Past this check the room handed to walkFrom(), limit less length, is at least 1 and cannot
    // wrap.
    if (cut.walk == nullptr || cut.length >= cut.limit) return std::nullopt;
    std::vector<std::uint8_t> buffer(kReadBytes);
    for (const std::uint64_t start : candidates(cut, innerStart, from, sectorBytes, grid)) {
        // A new copy for each candidate, since feeding changes the walk; cut.walk itself stays as
        // it stood at the cut.
        const std::unique_ptr<fileEnd> walk = cut.walk->continuationWalk();
        if (!walk) return std::nullopt;
        const walked result =
            walkFrom(reader, fd, *walk, start, cut.limit - cut.length, deviceBytes, buffer, /*uniformFails=*/true);
        // No end within the file's limit from here: from a later start there is none either.
        if (result == walked::noEnd) return std::nullopt;
        // end() counts from the file's first byte, not from the candidate. With 40960 bytes before
        // the cut and an end at 100000, the second run is 59040 bytes; an end at or before the cut
        // would leave it empty or make the subtraction wrap.
        if (result == walked::failed || walk->end() <= cut.length) continue;
        const std::vector<deviceRun> runs{{cut.start, cut.length}, {start, walk->end() - cut.length}};
        if (jpegDecodesCleanly(reader, fd, runs)) return start;
    }
    return std::nullopt;
}

namespace {

// Feeds the device's bytes from `from` up to `to` to the walk.
bool feedRange(DeviceReader& reader, int fd, fileEnd& walk, std::uint64_t from, std::uint64_t to,
               std::vector<std::uint8_t>& buffer) {
    while (from < to && walk.current() == fileEnd::state::following) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBytes, to - from));
        const ssize_t got = reader.readAt(fd, buffer.data(), wanted, static_cast<std::int64_t>(from));
        if (got <= 0) return false;
        walk.feed(buffer.data(), static_cast<std::size_t>(got));
        from += static_cast<std::uint64_t>(got);
    }
    // True only where the walk took all bytes up to `to` and still wants more; a walk that ended
    // or was lost on the way cannot be cut there.
    return walk.current() == fileEnd::state::following;
}

}  // namespace

std::optional<gapContinuation> findAcrossGap(DeviceReader& reader, int fd, const std::string& extension,
                                             std::uint64_t fileStart, std::uint64_t lostAt, std::uint64_t limit,
                                             std::uint64_t from, std::uint64_t deviceBytes,
                                             std::optional<clusterGrid> grid) {
    struct cutAt {
        std::uint64_t offset;
        std::uint64_t cluster;
    };
    std::vector<cutAt> cuts;
    const std::vector<std::uint64_t> sizes =
        onGrid(grid, fileStart) ? std::vector<std::uint64_t>{grid->bytes}
                                : std::vector<std::uint64_t>(std::begin(kClusterGuesses), std::end(kClusterGuesses));
    // A size larger than the stretch walked is left out, as its cut would fall on the file's first
    // byte. With the file at 0 and the walk lost at 50000, sizes 4096, 8192 and 16384 all cut at
    // 49152, 32768 cuts at 32768, and the larger two give none. Equal cuts are all kept, because
    // their candidates lie at different steps.
    for (const std::uint64_t cluster : sizes)
        if (lostAt - fileStart >= cluster)
            cuts.push_back({fileStart + (lostAt - fileStart) / cluster * cluster, cluster});
    // Rising order lets one walk serve all the cuts: it is only ever fed forward, from walkedTo to
    // the next cut.
    std::sort(cuts.begin(), cuts.end(), [](const cutAt& a, const cutAt& b) { return a.offset < b.offset; });

    const std::unique_ptr<fileEnd> walk = fileEndFor(extension, limit);
    // Asked before any read, so a format whose continuation cannot be checked costs no device
    // access.
    if (!walk || !walk->continuationWalk()) return std::nullopt;
    std::vector<std::uint8_t> buffer(kReadBytes);
    std::uint64_t walkedTo = fileStart;
    int decodings = 0;
    for (const cutAt& cut : cuts) {
        if (!feedRange(reader, fd, *walk, walkedTo, cut.offset, buffer)) return std::nullopt;
        walkedTo = cut.offset;
        const std::unique_ptr<fileEnd> atCut = walk->continuationWalk();
        if (!atCut) return std::nullopt;
        const std::uint64_t length = cut.offset - fileStart;
        // The first cluster start strictly past lostAt. For the cut at 32768 with clusters of
        // 32768 and lostAt 50000 that is 65536; for the cut at 49152 with clusters of 4096 it is
        // 53248.
        const std::uint64_t firstPast = cut.offset + ((lostAt - cut.offset) / cut.cluster + 1) * cut.cluster;
        // The limit on decodings holds for all cuts together, the window for each cut alone.
        // Starts before `from` use up places in the window too.
        for (std::uint64_t j = 0; j < kWindowClusters && decodings < kMostGapDecodings; ++j) {
            const std::uint64_t start = firstPast + j * cut.cluster;
            if (start >= deviceBytes) break;
            if (start < from) continue;
            const std::unique_ptr<fileEnd> candidate = atCut->continuationWalk();
            const walked result =
                walkFrom(reader, fd, *candidate, start, limit - length, deviceBytes, buffer, /*uniformFails=*/true);
            if (result == walked::noEnd) break;  // nor from a later start
            if (result == walked::failed || candidate->end() <= length) continue;
            ++decodings;
            const std::vector<deviceRun> runs{{fileStart, length}, {start, candidate->end() - length}};
            // atCut was never fed, only copied, so the walk handed back stands exactly at the cut
            // and the caller can feed it from resumeAt on.
            if (jpegDecodesCleanly(reader, fd, runs)) return gapContinuation{length, start, atCut->continuationWalk()};
        }
    }
    return std::nullopt;
}
