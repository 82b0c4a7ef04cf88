/*
 * Turns the map beside a disk image into the list of areas that a scan must not take for the
 * card's own data. The image is checked first, then the map is read whole and parsed, and its
 * areas are handed on only once its size agrees with the image's.
 */
#include "imaging/image_map_marks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "imaging/imaging_map.h"
#include "imaging/imaging_target.h"

namespace fs = std::filesystem;

namespace {

// Far above a map of any card: a map is a line per area.
constexpr off_t kLargestMap = off_t{64} << 20;

}  // namespace

std::optional<std::vector<KnownUnreadable>> imageMapUnreadable(const fs::path& image, std::string& problem) {
    // The caller tells "no map" from "unusable map" by this text alone, and the check after the
    // close relies on it too.
    problem.clear();
    struct stat imageStatus {};
    if (::stat(image.c_str(), &imageStatus) != 0 || !S_ISREG(imageStatus.st_mode)) return std::nullopt;
    const fs::path mapPath = defaultMapPath(image);
    // O_NONBLOCK: a fifo in its place is refused, not waited on.
    const int fd = ::open(mapPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // ELOOP, for one, lands here when O_NOFOLLOW meets a symbolic link.
        if (errno != ENOENT) problem = mapPath.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat mapStatus {};
    std::string text;
    // Asked of the open descriptor, so type and size belong to the very file read below.
    if (::fstat(fd, &mapStatus) != 0 || !S_ISREG(mapStatus.st_mode) || mapStatus.st_size > kLargestMap) {
        problem = mapPath.string() + ": not a map file";
    } else {
        text.resize(static_cast<std::size_t>(mapStatus.st_size));
        std::size_t got = 0;
        while (got < text.size()) {
            const ssize_t now = ::read(fd, text.data() + got, text.size() - got);
            if (now < 0 && errno == EINTR) continue;
            if (now <= 0) break;
            got += static_cast<std::size_t>(now);
        }
        // Drops the unfilled tail if the file shrank after its size was taken.
        text.resize(got);
    }
    ::close(fd);
    if (!problem.empty()) return std::nullopt;
    std::string parseProblem;
    const std::optional<ImagingMap> map = ImagingMap::parse(text, parseProblem);
    if (!map) {
        problem = mapPath.string() + ": " + parseProblem;
        return std::nullopt;
    }
    if (map->size() != static_cast<std::uint64_t>(imageStatus.st_size)) {
        problem = mapPath.string() + ": the map is of a drive of another size than the image";
        return std::nullopt;
    }
    std::vector<KnownUnreadable> areas;
    // Going on from each area's end visits every area once; a '-' area at 4096 of 512 bytes
    // becomes {4096, 512, bad}.
    for (std::optional<MapArea> area = map->next(0, "-?*/"); area; area = map->next(area->end(), "-?*/"))
        areas.push_back(
            {area->pos, area->size, area->status == AreaStatus::bad ? SectorState::bad : SectorState::notRead});
    return areas;
}
