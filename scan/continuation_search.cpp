#include "scan/continuation_search.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "scan/jpeg_decode_check.h"

namespace {

constexpr std::uint64_t kLargestCluster = std::uint64_t{1} << 20;
constexpr std::size_t kReadBytes = 64 * 1024;

std::vector<std::uint64_t> candidates(const cutFile& cut, std::uint64_t innerStart, std::uint64_t from,
                                      std::uint32_t sectorBytes) {
    std::vector<std::uint64_t> starts;
    const std::uint64_t distance = innerStart - cut.start;
    if (innerStart <= cut.start || from < cut.start) return starts;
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

// Feeds the bytes from `at` on to the walk until it leaves following; noEnd when it reaches the
// file's limit, the device's end or a sector that does not read first.
walked walkFrom(DeviceReader& reader, int fd, fileEnd& walk, std::uint64_t at, std::uint64_t room,
                std::uint64_t deviceBytes, std::vector<std::uint8_t>& buffer) {
    for (std::uint64_t fed = 0; fed < room && at < deviceBytes;) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>({kReadBytes, room - fed, deviceBytes - at}));
        const ssize_t got = reader.readAt(fd, buffer.data(), wanted, static_cast<std::int64_t>(at));
        if (got <= 0) return walked::noEnd;
        const auto bytes = static_cast<std::size_t>(got);
        switch (walk.feed(buffer.data(), bytes)) {
            case fileEnd::state::following: break;
            case fileEnd::state::ended: return walked::ended;
            case fileEnd::state::notAStart:
            case fileEnd::state::lost: return walked::failed;
        }
        fed += bytes;
        at += bytes;
    }
    return walked::noEnd;
}

}  // namespace

std::optional<std::uint64_t> findContinuation(DeviceReader& reader, int fd, const cutFile& cut,
                                              std::uint64_t innerStart, std::uint64_t from,
                                              std::uint64_t deviceBytes, std::uint32_t sectorBytes) {
    if (cut.walk == nullptr || cut.length >= cut.limit) return std::nullopt;
    std::vector<std::uint8_t> buffer(kReadBytes);
    for (const std::uint64_t start : candidates(cut, innerStart, from, sectorBytes)) {
        const std::unique_ptr<fileEnd> walk = cut.walk->continuationWalk();
        if (!walk) return std::nullopt;
        const walked result = walkFrom(reader, fd, *walk, start, cut.limit - cut.length, deviceBytes, buffer);
        // No end within the file's limit from here: from a later start there is none either.
        if (result == walked::noEnd) return std::nullopt;
        if (result == walked::failed || walk->end() <= cut.length) continue;
        const std::vector<deviceRun> runs{{cut.start, cut.length}, {start, walk->end() - cut.length}};
        if (jpegDecodesCleanly(reader, fd, runs)) return start;
    }
    return std::nullopt;
}
