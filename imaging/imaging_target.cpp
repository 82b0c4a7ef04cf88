#include "imaging/imaging_target.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "devices/device_reader.h"
#include "devices/same_drive.h"
#include "devices/sector_reader.h"
#include "platform/held_folder.h"
#include "platform/invoking_user.h"
#include "platform/user_access.h"
#include "platform/write_all.h"
#include "store/store_room.h"

namespace fs = std::filesystem;

namespace {

// A map is a few lines an area; anything larger is no map of ours.
constexpr off_t kLargestMapBytes = 64 << 20;

// Going on with an image: sectors spread over the copied bytes, read again from the source and
// compared with the image, whatever they hold.
constexpr std::uint64_t kCopiedProbes = 16;

// The random part of a temporary map's name.
constexpr std::size_t kRandomLetters = 12;

std::string systemError(int err) { return std::error_code(err, std::system_category()).message(); }

std::string mib(std::uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }

bool giveAway(int fd, const platform::FileOwner& owner) {
    return !owner.change || ::fchown(fd, owner.uid, owner.gid) == 0 || platform::ownershipUnsupported(errno);
}

// "alice (uid 1000)", or the number alone where the user database has no name for it.
std::string userNamed(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    const std::string number = "uid " + std::to_string(uid);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return number;
    return std::string(found->pw_name) + " (" + number + ")";
}

// The folder of the image or map, held from its real path (links in the name are followed
// once, to find it), opened without following a link: a link swapped in afterwards is refused.
platform::HeldFolder holdFolder(const fs::path& folder, std::string& problem) {
    std::error_code ec;
    const fs::path real = fs::canonical(folder, ec);
    if (ec) {
        problem = ec == std::errc::no_such_file_or_directory
                      ? "the folder " + folder.string() + " is not there"
                      : "cannot open the folder " + folder.string() + ": " + ec.message();
        return {};
    }
    platform::HeldFolder held(platform::openFolderWithoutLinks(real));
    if (!held.isOpen())
        problem = errno == ENOTDIR ? folder.string() + " is not a folder"
                                   : "cannot open the folder " + folder.string() + ": " + systemError(errno);
    return held;
}

// Refused where writing into opened (a held folder, or a file in it) would write onto the
// source, or where that cannot be told.
bool offTheSource(int opened, const fs::path& path, const struct stat& source, std::string& problem) {
    const std::optional<OntoSource> onSource = folderWritesOntoSource(opened, source);
    if (onSource == OntoSource::yes) {
        problem = path.string() + " lies on the drive being imaged: choose a place on another drive";
        return false;
    }
    if (onSource == OntoSource::cannotTell) {
        problem = "cannot tell whether " + path.string() +
                  " lies on the card (nothing says what holds its file system): choose a place on another drive";
        return false;
    }
    return true;
}

// A folder that the image or map is made in: not on the source, and, when the program runs for
// another user, one that user could write in (the rights on the way asked of its path, the test
// file made in the held folder itself).
bool folderFits(const platform::HeldFolder& folder, const fs::path& path, const struct stat& source,
                const platform::InvokingUser& user, std::string& problem) {
    if (!offTheSource(folder.fd(), path, source, problem)) return false;
    if (user.uid == ::geteuid()) return true;
    const int error = platform::userFolderAccessAt(user, folder.fd(), path);
    if (error == 0) return true;
    problem = "the folder " + path.string() + " is not one that " + userNamed(user.uid) +
              " can write in: " + systemError(error);
    return false;
}

// An image or map that is there is gone on with only when it is the invoking user's own (or
// root's), writable by no one else and without a second name: another user could otherwise
// plant a pair in a shared folder and have the card copied into their file, or read it through
// a link of their own. Judged on the descriptor that is then used.
bool ownFile(int fd, const fs::path& path, const platform::InvokingUser& user, std::string& problem) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        problem = "cannot examine " + path.string() + ": " + systemError(errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem = path.string() + " is there and is not a regular file (a link is never followed)";
    } else if (info.st_uid != user.uid && info.st_uid != 0) {
        problem = path.string() + " belongs to " + userNamed(info.st_uid) + ", not to " + userNamed(user.uid) +
                  ": a copy goes on only in files of your own; give a new image name";
    } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        problem = path.string() + " of " + userNamed(info.st_uid) +
                  " can be written by others: a copy goes on only in files no one else can change";
    } else if (info.st_nlink != 1) {
        problem = path.string() + " of " + userNamed(info.st_uid) + " has " + std::to_string(info.st_nlink) +
                  " names (hard links): a copy goes on only in files with no other name";
    }
    return problem.empty();
}

// Writes the map's text into fd, given to owner and flushed, and closes it.
bool writeMapInto(int fd, const ImagingMap& map, const std::string& sourceName, const platform::FileOwner& owner,
                  std::string& error) {
    const std::string text = map.text(sourceName);
    const bool ok =
        platform::writeAll(fd, text.data(), text.size()) == text.size() && giveAway(fd, owner) && ::fsync(fd) == 0;
    if (!ok) error = systemError(errno);
    if (::close(fd) != 0 && ok) {
        error = systemError(errno);
        return false;
    }
    return ok;
}

std::optional<std::string> readMap(int fd, const fs::path& path, std::string& problem) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size > kLargestMapBytes) {
        problem = "the map " + path.string() + " is not a map file";
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    text.resize(done);
    return text;
}

// Sectors spread over what the map holds as copied, read again from the source and compared
// with the image, whatever they hold: a blank card's zeros as much as a photo. A sector that
// does not read now tells nothing.
bool sameCopiedSectors(int sourceFd, std::uint32_t sectorBytes, int imageFd, const ImagingMap& map,
                       const fs::path& image, std::string& problem) {
    const std::uint64_t copied = map.bytesWith(AreaStatus::finished);
    if (copied == 0) return true;
    sectorReader reader(posixDeviceReader(), sourceFd, sectorBytes, ReadPolicy{0, 60});
    std::vector<std::uint8_t> before(sectorBytes), now(sectorBytes);
    std::uint64_t passed = 0;  // copied bytes in the areas before `area`
    std::optional<MapArea> area = map.next(0, "+");
    for (std::uint64_t probe = 0; probe < kCopiedProbes && area; ++probe) {
        const std::uint64_t wanted = (copied - 1) * probe / (kCopiedProbes - 1);
        while (area && passed + area->size <= wanted) {
            passed += area->size;
            area = map.next(area->end(), "+");
        }
        if (!area) break;
        const std::uint64_t pos = std::max(area->pos, (area->pos + (wanted - passed)) / sectorBytes * sectorBytes);
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(sectorBytes, area->end() - pos));
        int error = 0;
        if (::pread(imageFd, before.data(), count, static_cast<off_t>(pos)) != static_cast<ssize_t>(count) ||
            reader.tryAt(pos, now.data(), count, error) != sectorReader::attempt::read)
            continue;
        if (std::memcmp(before.data(), now.data(), count) != 0) {
            problem = "the image " + image.string() + " was begun from another drive: what it holds at byte " +
                      std::to_string(pos) +
                      " differs from the drive being imaged; choose the drive it was made of, or a new image name";
            return false;
        }
    }
    return true;
}

struct Place {
    fs::path path;
    std::string name;  // in its folder
    platform::HeldFolder folder;
    bool there = false;
    struct stat info {};
};

// Whether the copy in the image may go on from the source: the map names this very image, is of
// a source of this size and was begun from this card. The card is read only here, once the
// files have passed their checks.
bool goesOn(ImagingMap& map, int imageFd, const Place& image, const Place& mapPlace, int sourceFd,
            std::uint64_t sourceBytes, std::uint32_t sectorBytes, std::string& problem) {
    struct stat opened {
    }, named{};
    if (map.image.empty() || ::fstat(imageFd, &opened) != 0 || ::stat(map.image.c_str(), &named) != 0 ||
        named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        problem = "the map " + mapPlace.path.string() + " does not name the image " + image.path.string() +
                  (map.image.empty() ? "" : " (it names " + map.image.string() + ")") +
                  ": give the image's own map, or a new image name (nothing is overwritten)";
        return false;
    }
    if (map.size() != sourceBytes || static_cast<std::uint64_t>(opened.st_size) != sourceBytes) {
        problem = "the image " + image.path.string() + " and its map are of a drive of " + std::to_string(map.size()) +
                  " bytes; the drive being imaged has " + std::to_string(sourceBytes);
        return false;
    }
    if (!map.card) {
        if (map.bytesWith(AreaStatus::finished) > 0) {
            problem = "the map " + mapPlace.path.string() +
                      " records no fingerprint of the card its copy was begun from (it was not begun by this "
                      "program): what it marks as copied cannot be told to be this card's, so the copy does not go "
                      "on. To start a new image, give a new image name (or move " +
                      image.path.string() + " and its map away)";
            return false;
        }
        // Nothing is copied yet: the copy begins now, from this card.
        map.card = takeFingerprint(posixDeviceReader(), sourceFd, sourceBytes, sectorBytes);
        return true;
    }
    const CardFingerprint now = takeFingerprint(posixDeviceReader(), sourceFd, sourceBytes, map.card->sectorBytes);
    if (const auto difference = fingerprintDifference(*map.card, now)) {
        problem = "the image " + image.path.string() + " was begun from another drive: " + *difference +
                  "; choose the drive it was made of, or a new image name";
        return false;
    }
    return sameCopiedSectors(sourceFd, map.card->sectorBytes, imageFd, map, image.path, problem);
}

// The image and map that are there: both the user's own, and the copy in them one that goes on
// from this source.
std::optional<ImagingTarget> resume(Place& image, Place& map, int sourceFd, std::uint64_t sourceBytes,
                                    std::uint32_t sectorBytes, const platform::InvokingUser& user,
                                    std::string& problem) {
    // O_NONBLOCK: a FIFO put there since it was looked at opens without waiting, to be refused.
    const int mapFd = ::openat(map.folder.fd(), map.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (mapFd < 0) {
        problem = "cannot read the map " + map.path.string() + ": " + systemError(errno);
        return std::nullopt;
    }
    const int fd = ::openat(image.folder.fd(), image.name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    std::optional<std::string> text;
    if (fd < 0) {
        problem = "cannot open the image " + image.path.string() + " for writing: " + systemError(errno);
    } else if (ownFile(mapFd, map.path, user, problem) && ownFile(fd, image.path, user, problem)) {
        text = readMap(mapFd, map.path, problem);
    }
    ::close(mapFd);
    std::optional<ImagingMap> parsed;
    if (text) {
        std::string why;
        parsed = ImagingMap::parse(*text, why);
        if (!parsed) problem = "the map " + map.path.string() + " cannot be read: " + why;
    }
    if (!parsed || !goesOn(*parsed, fd, image, map, sourceFd, sourceBytes, sectorBytes, problem)) {
        if (fd >= 0) ::close(fd);
        return std::nullopt;
    }
    ImagingTarget target;
    target.imageFd = fd;
    target.map = std::move(*parsed);
    target.resumed = true;
    return target;
}

// A new image of the source's size (a sparse file: what is never read stays zero) and its map,
// which records the card's fingerprint.
std::optional<ImagingTarget> create(Place& image, Place& map, int sourceFd, std::uint64_t sourceBytes,
                                    std::uint32_t sectorBytes, const std::string& sourceName,
                                    const platform::FileOwner& owner, std::string& problem) {
    CardFingerprint card = takeFingerprint(posixDeviceReader(), sourceFd, sourceBytes, sectorBytes);
    const int fd =
        ::openat(image.folder.fd(), image.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem = "cannot create the image " + image.path.string() + ": " + systemError(errno);
        return std::nullopt;
    }
    ImagingTarget target;
    target.imageFd = fd;
    target.map = ImagingMap(sourceBytes);
    target.map.image = image.path;
    target.map.card = std::move(card);
    std::string failed;  // what could not be done, and why
    if (!giveAway(fd, owner) || ::ftruncate(fd, static_cast<off_t>(sourceBytes)) != 0) {
        failed = "cannot make the image " + image.path.string() + ": " + systemError(errno);
    } else {
        const int mapFd =
            ::openat(map.folder.fd(), map.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        std::string error;
        if (mapFd < 0) {
            failed = "cannot create the map " + map.path.string() + ": " + systemError(errno);
        } else if (!writeMapInto(mapFd, target.map, sourceName, owner, error)) {
            failed = "cannot write the map " + map.path.string() + ": " + error;
            ::unlinkat(map.folder.fd(), map.name.c_str(), 0);
        } else if (::fsync(image.folder.fd()) != 0 || ::fsync(map.folder.fd()) != 0) {
            failed = "cannot flush the folder of the image: " + systemError(errno);
            ::unlinkat(map.folder.fd(), map.name.c_str(), 0);
        }
    }
    if (!failed.empty()) {
        problem = failed;
        ::close(fd);
        ::unlinkat(image.folder.fd(), image.name.c_str(), 0);
        return std::nullopt;
    }
    return target;
}

// Letters no one can foretell, from the system's random source.
std::optional<std::string> randomLetters() {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kRandomLetters];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t more = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (more < 0 && errno == EINTR) continue;
        if (more <= 0) return std::nullopt;
        got += static_cast<std::size_t>(more);
    }
    std::string text;
    for (const unsigned char byte : bytes) text += kLetters[byte % (sizeof kLetters - 1)];
    return text;
}

}  // namespace

std::optional<std::uint64_t> imagingSourceBytes(int sourceFd, const DeviceGeometry& geometry) {
    struct stat info {};
    if (::fstat(sourceFd, &info) != 0) return std::nullopt;
    if (S_ISREG(info.st_mode)) return static_cast<std::uint64_t>(info.st_size);
    if (S_ISBLK(info.st_mode)) return geometry.blockCount * geometry.blockSize;
    return std::nullopt;
}

fs::path defaultMapPath(const fs::path& image) { return fs::path(image.string() + ".map"); }

std::optional<ImagingTarget> openImagingTarget(const fs::path& imageName, const fs::path& mapName, int sourceFd,
                                               std::uint64_t sourceBytes, const std::string& sourceName,
                                               const platform::FileOwner& owner, std::string& problem) {
    std::error_code ec;
    Place image, map;
    image.path = fs::absolute(imageName, ec).lexically_normal();
    map.path = fs::absolute(mapName, ec).lexically_normal();
    if (ec || image.path.filename().empty() || map.path.filename().empty()) {
        problem = "the image and the map need file names";
        return std::nullopt;
    }
    // The map names the image on a line of its own.
    if (image.path.string().find_first_of("\r\n") != std::string::npos) {
        problem = "the image's name holds a line break";
        return std::nullopt;
    }
    if (image.path == map.path) {
        problem = "the image and the map must be two files";
        return std::nullopt;
    }
    struct stat source {};
    if (::fstat(sourceFd, &source) != 0) {
        problem = "cannot examine the drive being imaged: " + systemError(errno);
        return std::nullopt;
    }
    const platform::InvokingUser user = platform::invokingUser();
    for (Place* place : {&image, &map}) {
        place->name = place->path.filename().string();
        const fs::path folder = place->path.parent_path();
        place->folder = holdFolder(folder, problem);
        if (!place->folder.isOpen() || !folderFits(place->folder, folder, source, user, problem)) return std::nullopt;
        place->there = ::fstatat(place->folder.fd(), place->name.c_str(), &place->info, AT_SYMLINK_NOFOLLOW) == 0;
        if (!place->there) continue;
        if (!S_ISREG(place->info.st_mode)) {
            problem = place->path.string() + " is there and is not a regular file (a link is never followed)";
            return std::nullopt;
        }
        const int file = ::openat(place->folder.fd(), place->name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        const bool off = file >= 0 && offTheSource(file, place->path, source, problem);
        if (file >= 0) ::close(file);
        if (!off) {
            if (problem.empty()) problem = "cannot examine " + place->path.string() + ": " + systemError(errno);
            return std::nullopt;
        }
    }
    if (image.there && !map.there) {
        problem = "the image " + image.path.string() + " is there and no map names it (" + map.path.string() +
                  " is not there): give its map, or a new image name (nothing is overwritten)";
        return std::nullopt;
    }
    if (!image.there && map.there) {
        problem = "the map " + map.path.string() + " is there without its image " + image.path.string() +
                  ": give the image it belongs to, or a new map name";
        return std::nullopt;
    }
    // What the image's file system must still take: all of it, or what the image does not hold yet.
    const std::uint64_t held = image.there ? static_cast<std::uint64_t>(image.info.st_blocks) * 512 : 0;
    const std::uint64_t needed = sourceBytes > held ? sourceBytes - held : 0;
    const auto room = storeRoomOf(image.folder.fd());
    if (!room || room->availableBytes < needed) {
        problem = "the file system of " + image.path.string() + " has " +
                  (room ? mib(room->availableBytes) : "no known room") + " free; the image needs " + mib(needed) +
                  " more: choose a place with more room";
        return std::nullopt;
    }
    const std::uint32_t sectorBytes = deviceGeometry(sourceFd).blockSize;
    auto target = image.there ? resume(image, map, sourceFd, sourceBytes, sectorBytes, user, problem)
                              : create(image, map, sourceFd, sourceBytes, sectorBytes, sourceName, owner, problem);
    if (!target) return std::nullopt;
    target->mapFolder = std::move(map.folder);
    target->mapName = map.name;
    target->sourceName = sourceName;
    target->owner = owner;
    return target;
}

bool saveImagingMap(const ImagingTarget& target, const ImagingMap& map, std::string& error) {
    const int folder = target.mapFolder.fd();
    // Kept short enough for any file system's longest name, whatever the map's own.
    const std::string base = "." + target.mapName.substr(0, 200) + ".";
    std::string fresh;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        const auto letters = randomLetters();
        if (!letters) {
            error = "no random name for the new map: " + systemError(errno);
            return false;
        }
        fresh = base + *letters + ".new";
        fd = ::openat(folder, fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = systemError(errno);
        return false;
    }
    if (!writeMapInto(fd, map, target.sourceName, target.owner, error) ||
        ::renameat(folder, fresh.c_str(), folder, target.mapName.c_str()) != 0) {
        if (error.empty()) error = systemError(errno);
        ::unlinkat(folder, fresh.c_str(), 0);
        return false;
    }
    if (::fsync(folder) != 0) {
        error = systemError(errno);
        return false;
    }
    return true;
}
