/*
 * Opens or creates the pair an imaging run writes to, the image and its map, and saves the map as
 * the run goes on. openImagingTarget checks names, file kinds, drive and free room before anything
 * is created, then takes one of two ways: with both files there, resume proves that they belong
 * together and to this source; with neither, create makes both. One without the other is refused.
 * Failures come back as text in problem or error, and a returned target carries the open image
 * descriptor, which the caller then owns.
 */
#include "scan/imaging_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "devices/same_drive.h"
#include "platform/write_all.h"
#include "scan/store_room.h"

namespace fs = std::filesystem;

namespace {

// A map is a few lines an area; anything larger is no map of ours.
constexpr off_t kLargestMapBytes = 64 << 20;

// Going on with an image: where it is compared with the source, and how much.
constexpr int kProbes = 64;                 // places spread over the copied bytes
constexpr int kCompared = 8;                // of them, those that hold more than zeros
constexpr std::size_t kCompareBytes = 512;  // at each

std::string systemError(int err) { return std::error_code(err, std::system_category()).message(); }

// Rounds up, so a small need never shows as 0: 1 byte gives "1 MiB", 1048577 bytes give "2 MiB".
std::string mib(std::uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }

// Succeeds when no change of owner is asked for, when fchown works, or when the file system has no
// ownership to set. errno is consulted only straight after a failed fchown.
bool giveAway(int fd, const FileOwner& owner) {
    return !owner.change || ::fchown(fd, owner.uid, owner.gid) == 0 || ownershipUnsupported(errno);
}

// Flushing a file does not by itself make its name durable; a creation or a rename also needs its
// folder flushed.
bool syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Writes the map's text into fd, given to owner and flushed, and closes it.
bool writeMapInto(int fd, const ImagingMap& map, const std::string& sourceName, const FileOwner& owner,
                  std::string& error) {
    const std::string text = map.text(sourceName);
    // The chain stops at the first step that fails, so errno still belongs to that step when it is
    // turned into text below.
    const bool ok =
        platform::writeAll(fd, text.data(), text.size()) == text.size() && giveAway(fd, owner) && ::fsync(fd) == 0;
    if (!ok) error = systemError(errno);
    // close stands first so that it runs on every path. Its own failure counts too, as some file
    // systems report a lost write only here, but it does not replace an earlier error.
    if (::close(fd) != 0 && ok) {
        error = systemError(errno);
        return false;
    }
    return ok;
}

// problem must come in empty: any text in it at the end is taken as a failure.
std::optional<std::string> readMap(const fs::path& path, std::string& problem) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        problem = "cannot read the map " + path.string() + ": " + systemError(errno);
        if (fd >= 0) ::close(fd);
        return std::nullopt;
    }
    std::string text;
    // Both tests come before the size is used to allocate the text.
    if (!S_ISREG(info.st_mode) || info.st_size > kLargestMapBytes) {
        problem = "the map " + path.string() + " is not a map file";
    } else {
        text.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
            if (got < 0 && errno == EINTR) continue;
            // A file that became shorter after fstat ends the loop early; the resize below then
            // drops the unfilled tail.
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        text.resize(done);
    }
    ::close(fd);
    if (!problem.empty()) return std::nullopt;
    return text;
}

// Whether pos..pos+count of the image and of the source hold the same bytes; nothing when the
// comparison tells nothing: the image holds only zeros there, or the source does not read.
std::optional<bool> sameBytesAt(int sourceFd, int imageFd, std::uint64_t pos) {
    std::array<std::uint8_t, kCompareBytes> copied{}, now{};
    const auto offset = static_cast<off_t>(pos);
    // pread takes its own offset, so neither descriptor's file position moves.
    if (::pread(imageFd, copied.data(), copied.size(), offset) != static_cast<ssize_t>(copied.size()))
        return std::nullopt;
    // Blank stretches look alike on different drives, so equal zeros would not tell one drive from
    // another.
    if (std::all_of(copied.begin(), copied.end(), [](std::uint8_t byte) { return byte == 0; })) return std::nullopt;
    if (::pread(sourceFd, now.data(), now.size(), offset) != static_cast<ssize_t>(now.size())) return std::nullopt;
    return copied == now;
}

// A copy goes on only from the drive it was begun from. Cards of one size are common, and the
// rest of another card would be mixed into the image without a word: so sectors the map holds
// as copied are read again, spread over what is copied, and compared with the image.
bool sameSourceAsBefore(int sourceFd, int imageFd, const ImagingMap& map, const fs::path& image, std::string& problem) {
    const std::uint64_t copied = map.bytesWith(AreaStatus::finished);
    int compared = 0;
    std::uint64_t passed = 0;  // copied bytes in the areas before `area`
    std::optional<MapArea> area = map.next(0, "+");
    for (int probe = 0; probe < kProbes && compared < kCompared && area; ++probe) {
        // Dividing first keeps the product from overflowing and wanted below copied. With 64 MiB
        // copied, probe 3 wants copied byte 3 MiB; if the areas are 2 MiB at 0 and 62 MiB at 10
        // MiB, the first is passed and pos becomes 11 MiB.
        const std::uint64_t wanted = copied / kProbes * static_cast<std::uint64_t>(probe);
        // wanted only grows from probe to probe, so the walk goes on from the current area and
        // never starts over.
        while (area && passed + area->size <= wanted) {
            passed += area->size;
            area = map.next(area->end(), "+");
        }
        if (!area || area->size < kCompareBytes) continue;
        // Pulled back where needed so that all 512 bytes stay inside the copied area: in an area
        // of 1024 bytes, an offset of 800 becomes 512.
        const std::uint64_t pos = std::min(area->pos + (wanted - passed), area->end() - kCompareBytes);
        const std::optional<bool> same = sameBytesAt(sourceFd, imageFd, pos);
        // A place that tells nothing does not count towards kCompared; the next probe tries
        // further on.
        if (!same) continue;
        if (!*same) {
            problem = "the image " + image.string() + " was begun from another drive: what it holds at byte " +
                      std::to_string(pos) +
                      " differs from the drive being imaged; choose the drive it was made of, or a new image name";
            return false;
        }
        ++compared;
    }
    return true;
}

// The image and map that are there: the map must name this very image, for a source of this
// size, and what it holds must be the source's.
std::optional<ImagingTarget> resume(const fs::path& image, const fs::path& mapPath, int sourceFd,
                                    std::uint64_t sourceBytes, std::string& problem) {
    const auto text = readMap(mapPath, problem);
    if (!text) return std::nullopt;
    std::string why;
    auto map = ImagingMap::parse(*text, why);
    if (!map) {
        problem = "the map " + mapPath.string() + " cannot be read: " + why;
        return std::nullopt;
    }
    // Opened for reading too, because the comparison with the source reads the image back.
    const int fd = ::open(image.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened {
    }, named{};
    if (fd < 0 || ::fstat(fd, &opened) != 0) {
        problem = "cannot open the image " + image.string() + " for writing: " + systemError(errno);
        if (fd >= 0) ::close(fd);
        return std::nullopt;
    }
    // Device and inode are compared, not paths, so another spelling of the same file's path is
    // accepted.
    if (map->image.empty() || ::stat(map->image.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino) {
        problem = "the map " + mapPath.string() + " does not name the image " + image.string() +
                  (map->image.empty() ? "" : " (it names " + map->image.string() + ")") +
                  ": give the image's own map, or a new image name (nothing is overwritten)";
    } else if (map->size() != sourceBytes || static_cast<std::uint64_t>(opened.st_size) != sourceBytes) {
        problem = "the image " + image.string() + " and its map are of a drive of " + std::to_string(map->size()) +
                  " bytes; the drive being imaged has " + std::to_string(sourceBytes);
    } else {
        // The result can be ignored: a mismatch fills problem, and the test below closes the
        // descriptor for every refusal alike.
        sameSourceAsBefore(sourceFd, fd, *map, image, problem);
    }
    if (!problem.empty()) {
        ::close(fd);
        return std::nullopt;
    }
    // The descriptor passes to the caller here. The last value is true for a pair gone on with,
    // false for one just created.
    return ImagingTarget{fd, std::move(*map), true};
}

// A new image of the source's size (a sparse file: what is never read stays zero) and its map.
std::optional<ImagingTarget> create(const fs::path& image, const fs::path& mapPath, std::uint64_t sourceBytes,
                                    const std::string& sourceName, const FileOwner& owner, std::string& problem) {
    // O_EXCL makes this fail if something has taken the name since the caller looked, so an
    // existing file is never overwritten.
    const int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem = "cannot create the image " + image.string() + ": " + systemError(errno);
        return std::nullopt;
    }
    ImagingTarget target{fd, ImagingMap(sourceBytes), false};
    // Set before the map is written, since resume turns away a map that names no image.
    target.map.image = image;
    std::string failed;  // what could not be done, and why
    // Extending by ftruncate gives the full size at once, which resume later requires to equal the
    // source's size.
    if (!giveAway(fd, owner) || ::ftruncate(fd, static_cast<off_t>(sourceBytes)) != 0) {
        failed = "cannot make the image " + image.string() + ": " + systemError(errno);
    } else {
        const int mapFd = ::open(mapPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        std::string error;
        // Here the map is not unlinked: this call did not create it, and the name may belong to
        // another file.
        if (mapFd < 0) {
            failed = "cannot create the map " + mapPath.string() + ": " + systemError(errno);
        } else if (!writeMapInto(mapFd, target.map, sourceName, owner, error)) {
            failed = "cannot write the map " + mapPath.string() + ": " + error;
            ::unlink(mapPath.c_str());
        } else if (!syncFolder(image.parent_path()) || !syncFolder(mapPath.parent_path())) {
            failed = "cannot flush the folder of the image: " + systemError(errno);
            ::unlink(mapPath.c_str());
        }
    }
    // Any failure takes the new image away again. Left behind without its map, it would make the
    // next attempt with the same names be refused.
    if (!failed.empty()) {
        problem = failed;
        ::close(fd);
        ::unlink(image.c_str());
        return std::nullopt;
    }
    return target;
}

}  // namespace

// The size fstat gives is used only for a regular file. A block device is measured by its
// geometry, so 1000 blocks of 512 bytes give 512000; other kinds of file give nothing.
std::optional<std::uint64_t> imagingSourceBytes(int sourceFd, const DeviceGeometry& geometry) {
    struct stat info {};
    if (::fstat(sourceFd, &info) != 0) return std::nullopt;
    if (S_ISREG(info.st_mode)) return static_cast<std::uint64_t>(info.st_size);
    if (S_ISBLK(info.st_mode)) return geometry.blockCount * geometry.blockSize;
    return std::nullopt;
}

// Appended to the whole name, not put in place of the extension: card.img gives card.img.map.
fs::path defaultMapPath(const fs::path& image) { return fs::path(image.string() + ".map"); }

std::optional<ImagingTarget> openImagingTarget(const fs::path& imageName, const fs::path& mapName, int sourceFd,
                                               std::uint64_t sourceBytes, const std::string& sourceName,
                                               const FileOwner& owner, std::string& problem) {
    std::error_code ec;
    // Made absolute and normal so that "a.img" and "./a.img" become one spelling before the two
    // names are compared below. This works on the text alone and resolves no links.
    const fs::path image = fs::absolute(imageName, ec).lexically_normal();
    const fs::path mapPath = fs::absolute(mapName, ec).lexically_normal();
    if (ec || image.filename().empty() || mapPath.filename().empty()) {
        problem = "the image and the map need file names";
        return std::nullopt;
    }
    // The map names the image on a line of its own.
    if (image.string().find_first_of("\r\n") != std::string::npos) {
        problem = "the image's name holds a line break";
        return std::nullopt;
    }
    if (image == mapPath) {
        problem = "the image and the map must be two files";
        return std::nullopt;
    }
    struct stat imageInfo {
    }, mapInfo{};
    // lstat describes a link itself, not its target, so the regular-file test below can turn links
    // away.
    const bool imageThere = ::lstat(image.c_str(), &imageInfo) == 0;
    const bool mapThere = ::lstat(mapPath.c_str(), &mapInfo) == 0;
    for (const auto& [path, there, info] :
         {std::tuple{image, imageThere, imageInfo}, std::tuple{mapPath, mapThere, mapInfo}}) {
        if (there && !S_ISREG(info.st_mode)) {
            problem = path.string() + " is there and is not a regular file (a link is never followed)";
            return std::nullopt;
        }
        if (!there && !fs::is_directory(path.parent_path(), ec)) {
            problem = "the folder " + path.parent_path().string() + " is not there";
            return std::nullopt;
        }
        // A file not yet there has no drive of its own, so its folder stands in for it.
        if (writesOntoSource(there ? path : path.parent_path(), sourceFd)) {
            problem = path.string() + " lies on the drive being imaged: choose a place on another drive";
            return std::nullopt;
        }
    }
    if (imageThere && !mapThere) {
        problem = "the image " + image.string() + " is there and no map names it (" + mapPath.string() +
                  " is not there): give its map, or a new image name (nothing is overwritten)";
        return std::nullopt;
    }
    if (!imageThere && mapThere) {
        problem = "the map " + mapPath.string() + " is there without its image " + image.string() +
                  ": give the image it belongs to, or a new map name";
        return std::nullopt;
    }
    // What the image's file system must still take: all of it, or what the image does not hold yet.
    const std::uint64_t held = imageThere ? static_cast<std::uint64_t>(imageInfo.st_blocks) * 512 : 0;
    // st_blocks counts allocated units of 512 bytes, so holes in a sparse image still count as
    // needed. An image for a source of 1000000 bytes with 200 units holds 102400 and needs 897600
    // more. The test keeps the unsigned subtraction from wrapping when more is allocated than the
    // source's size.
    const std::uint64_t needed = sourceBytes > held ? sourceBytes - held : 0;
    const auto room = storeRoomOf(image.parent_path());
    // Unknown room is refused like too little.
    if (!room || room->availableBytes < needed) {
        problem = "the file system of " + image.string() + " has " +
                  (room ? mib(room->availableBytes) : "no known room") + " free; the image needs " + mib(needed) +
                  " more: choose a place with more room";
        return std::nullopt;
    }
    return imageThere ? resume(image, mapPath, sourceFd, sourceBytes, problem)
                      : create(image, mapPath, sourceBytes, sourceName, owner, problem);
}

// Writes the new map under a temporary name and renames it over the old one, so that the map's
// name leads to a complete old or new map and never to a half-written one. error must come in
// empty.
bool saveImagingMap(const fs::path& mapPath, const ImagingMap& map, const std::string& sourceName,
                    const FileOwner& owner, std::string& error) {
    // The temporary file goes in the map's own folder because rename cannot cross file systems. A
    // bare file name has no parent path, so "." is used.
    const fs::path folder = mapPath.parent_path().empty() ? fs::path(".") : mapPath.parent_path();
    fs::path fresh;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        fresh = folder / ("." + mapPath.filename().string() + "." + std::to_string(::getpid()) + "." +
                          std::to_string(attempt) + ".new");
        fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a name already taken is worth another attempt; any other error would meet the next
        // name as well.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = systemError(errno);
        return false;
    }
    // writeMapInto flushes and closes the file before the rename, so the new name does not reach
    // the disk ahead of its contents.
    if (!writeMapInto(fd, map, sourceName, owner, error) || ::rename(fresh.c_str(), mapPath.c_str()) != 0) {
        // writeMapInto leaves its own text on failure; an empty error means that rename failed and
        // errno is its.
        if (error.empty()) error = systemError(errno);
        ::unlink(fresh.c_str());
        return false;
    }
    // By now the new map is in place under its name; false here means only that the rename was not
    // confirmed as flushed.
    if (!syncFolder(folder)) {
        error = systemError(errno);
        return false;
    }
    return true;
}
