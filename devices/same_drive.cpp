#include "devices/same_drive.h"

#include <cerrno>
#include <set>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "devices/mount_info.h"
#include "devices/sysfs_block.h"
#include "platform/whole_file.h"

namespace fs = std::filesystem;

namespace {

// Mapped devices, loop devices over files on other file systems and overlays rarely stack
// more than a few levels; the bound stops a looping tree (and is then "cannot tell").
constexpr int kMaxStackDepth = 8;

// Nothing: writing there leaves the source alone.
using Verdict = std::optional<OntoSource>;

// The graver of two verdicts: on the source, then cannot tell, then elsewhere.
Verdict graver(Verdict a, Verdict b) {
    if (a == OntoSource::yes || b == OntoSource::yes) return OntoSource::yes;
    if (a || b) return OntoSource::cannotTell;
    return std::nullopt;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The whole disks a device lies on: its own, or through a mapped device (encrypted, LVM)
// those of the devices under it.
void collectDisks(const std::string& name, const fs::path& sysfsRoot, std::set<std::string>& disks, int depth = 0) {
    if (depth > kMaxStackDepth) return;
    std::vector<std::string> slaves = slaveNames(name, sysfsRoot);
    if (slaves.empty()) disks.insert(wholeDiskName(name, sysfsRoot));
    for (const std::string& slave : slaves) collectDisks(slave, sysfsRoot, disks, depth + 1);
}

// The mount that an open descriptor lies on, as /proc/self/fdinfo tells it.
std::optional<unsigned> mountIdOf(int fd) {
    const std::optional<std::string> info = platform::readWholeFile("/proc/self/fdinfo/" + std::to_string(fd));
    if (!info) return std::nullopt;
    constexpr std::string_view kField = "mnt_id:";
    const std::size_t at = info->find(kField);
    if (at == std::string::npos) return std::nullopt;
    const unsigned long id = std::strtoul(info->c_str() + at + kField.size(), nullptr, 10);
    return id > 0 ? std::optional<unsigned>(static_cast<unsigned>(id)) : std::nullopt;
}

bool memoryFileSystem(const std::string& type) { return type == "tmpfs" || type == "ramfs"; }

bool networkFileSystem(const std::string& type) {
    return type == "nfs" || type == "nfs4" || type == "cifs" || type == "smb3" || type == "fuse.sshfs";
}

// The server of a network mount's source: "host:/export", "user@host:path", "[::1]:/export",
// "//host/share".
std::string serverOf(const std::string& source) {
    if (source.starts_with("//")) return source.substr(2, source.find('/', 2) - 2);
    std::string host = source.substr(0, source.find('/'));
    if (const std::size_t at = host.find('@'); at != std::string::npos) host = host.substr(at + 1);
    if (host.starts_with('[')) return host.substr(1, host.find(']') - 1);
    return host.substr(0, host.find(':'));
}

// A server that is this machine serves a folder of its own, which may lie anywhere here.
bool thisMachine(const std::string& host) {
    char name[256] = {};
    const bool named = ::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0';
    return host.empty() || host == "localhost" || host.starts_with("127.") || host == "::1" || (named && host == name);
}

class sourceJudge {
public:
    sourceJudge(const struct stat& source, const platform::DeviceSettings& settings)
        : source(source), settings(settings) {
        const std::string text = platform::readWholeFile(settings.mountInfoPath).value_or(std::string());
        mounts = parseMountInfo(text);
        if (S_ISREG(source.st_mode)) sourceFiles.push_back(source);
        if (!S_ISBLK(source.st_mode)) return;
        const std::optional<std::string> name = blockDeviceName(source.st_rdev, settings.sysfsRoot);
        known = name.has_value();
        if (name) collectDisks(*name, settings.sysfsRoot, sourceDisks);
        // A loop device's data is its backing file: a file system that writes into that file
        // writes onto the source.
        for (const std::string& disk : sourceDisks) {
            struct stat backing {};
            const std::optional<std::string> file = loopBackingFile(disk, settings.sysfsRoot);
            if (file && ::stat(file->c_str(), &backing) == 0) sourceFiles.push_back(backing);
        }
    }

    // Neither a block device nor a file: nothing that a file system could write onto.
    bool comparable() const { return S_ISBLK(source.st_mode) || S_ISREG(source.st_mode); }

    Verdict path(const fs::path& place, int depth) {
        if (!known) return OntoSource::cannotTell;
        const int fd = ::open(place.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) return OntoSource::cannotTell;
        const Verdict verdict = opened(fd, depth);
        ::close(fd);
        return verdict;
    }

    Verdict opened(int fd, int depth) {
        struct stat info {};
        if (!known || ::fstat(fd, &info) != 0) return OntoSource::cannotTell;
        if (S_ISBLK(info.st_mode)) return blockDeviceNumber(info.st_rdev, depth);
        for (const struct stat& file : sourceFiles)
            if (sameFile(info, file)) return OntoSource::yes;
        return fileSystem(info.st_dev, mountIdOf(fd), depth);
    }

    Verdict fileSystem(dev_t device, std::optional<unsigned> mountId, int depth) {
        if (!known || depth > kMaxStackDepth) return OntoSource::cannotTell;
        if (std::optional<std::string> name = blockDeviceName(device, settings.sysfsRoot))
            return blockDevice(*name, depth + 1);
        // The mount itself first, then any other mount of the same file system (a bind mount
        // shows what its origin shows): the first that tells decides.
        std::vector<const MountEntry*> candidates;
        for (const MountEntry& mount : mounts)
            if (mountId && mount.id == *mountId) candidates.push_back(&mount);
        for (const MountEntry& mount : mounts)
            if (makedev(mount.major, mount.minor) == device && !(mountId && mount.id == *mountId))
                candidates.push_back(&mount);
        for (const MountEntry* mount : candidates)
            if (Verdict verdict = mounted(*mount, depth + 1); verdict != OntoSource::cannotTell) return verdict;
        return OntoSource::cannotTell;
    }

private:
    Verdict mounted(const MountEntry& mount, int depth) {
        if (memoryFileSystem(mount.fsType)) return std::nullopt;
        if (mount.major != 0)
            if (std::optional<std::string> name =
                    blockDeviceName(makedev(mount.major, mount.minor), settings.sysfsRoot))
                return blockDevice(*name, depth);
        if (mount.fsType == "overlay") {
            // Its writes go to the upper folder (and through the work folder); without one
            // it is read-only.
            const std::optional<std::string> upper = mountOption(mount, "upperdir");
            if (!upper) return std::nullopt;
            const std::optional<std::string> work = mountOption(mount, "workdir");
            return graver(placeNamed(*upper, depth), work ? placeNamed(*work, depth) : std::nullopt);
        }
        if (networkFileSystem(mount.fsType))
            return thisMachine(serverOf(mount.source)) ? Verdict(OntoSource::cannotTell) : std::nullopt;
        // btrfs and fuseblk give their file systems anonymous numbers: the source names the device.
        if (std::optional<std::string> name = deviceNodeName(mount.source, settings.sysfsRoot))
            return blockDevice(*name, depth);
        // A file (ntfs-3g on an image, a FUSE archive) or a folder (bindfs) that the file
        // system keeps its data in.
        return placeNamed(mount.source, depth);
    }

    Verdict placeNamed(const std::string& name, int depth) {
        if (name.empty() || name.front() != '/') return OntoSource::cannotTell;
        return path(name, depth + 1);
    }

    Verdict blockDeviceNumber(dev_t device, int depth) {
        const std::optional<std::string> name = blockDeviceName(device, settings.sysfsRoot);
        return name ? blockDevice(*name, depth + 1) : Verdict(OntoSource::cannotTell);
    }

    Verdict blockDevice(const std::string& name, int depth) {
        if (depth > kMaxStackDepth) return OntoSource::cannotTell;
        std::set<std::string> disks;
        collectDisks(name, settings.sysfsRoot, disks);
        for (const std::string& disk : disks)
            if (sourceDisks.count(disk)) return OntoSource::yes;
        // A loop device writes into its backing file, wherever that lies.
        Verdict verdict;
        for (const std::string& disk : disks)
            if (std::optional<std::string> backing = loopBackingFile(disk, settings.sysfsRoot))
                verdict = graver(verdict, placeNamed(*backing, depth));
        return verdict;
    }

    const struct stat& source;
    const platform::DeviceSettings& settings;
    std::vector<MountEntry> mounts;
    bool known = true;                     // false: a block device that sysfs does not list
    std::set<std::string> sourceDisks;     // the whole disks of a block-device source
    std::vector<struct stat> sourceFiles;  // the image, or the backing files of the source's loop devices
};

}  // namespace

std::optional<OntoSource> writesOntoSource(dev_t destinationDevice, const struct stat& source,
                                           const platform::DeviceSettings& settings) {
    sourceJudge judge(source, settings);
    if (!judge.comparable()) return std::nullopt;
    return judge.fileSystem(destinationDevice, std::nullopt, 0);
}

std::optional<OntoSource> folderWritesOntoSource(int folderFd, const struct stat& source,
                                                 const platform::DeviceSettings& settings) {
    sourceJudge judge(source, settings);
    if (!judge.comparable()) return std::nullopt;
    return judge.opened(folderFd, 0);
}

std::optional<OntoSource> writesOntoSource(const fs::path& destination, int sourceFd,
                                           const platform::DeviceSettings& settings) {
    struct stat source {};
    if (::fstat(sourceFd, &source) != 0) return OntoSource::cannotTell;
    sourceJudge judge(source, settings);
    if (!judge.comparable()) return std::nullopt;
    // A folder still to be made lands on the file system of its nearest existing parent.
    std::error_code ec;
    fs::path existing = fs::absolute(destination, ec);
    if (ec) return OntoSource::cannotTell;
    struct stat info {};
    while (::stat(existing.c_str(), &info) != 0) {
        if (errno != ENOENT || !existing.has_relative_path()) return OntoSource::cannotTell;
        existing = existing.parent_path();
    }
    return judge.path(existing, 0);
}
