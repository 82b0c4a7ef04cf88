#include "devices/same_drive.h"

#include <cerrno>
#include <optional>
#include <set>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "devices/mount_info.h"
#include "devices/sysfs_block.h"
#include "platform/whole_file.h"

namespace fs = std::filesystem;

namespace {

// Mapped devices rarely stack more than a few levels; the bound stops a looping tree.
constexpr int kMaxStackDepth = 8;

// The kernel name of the device that holds the file system with this device number.
std::optional<std::string> fileSystemDevice(dev_t device, const platform::DeviceSettings& settings) {
    if (std::optional<std::string> name = blockDeviceName(device, settings.sysfsRoot)) return name;
    // btrfs and fuseblk give their file systems anonymous numbers: the mount names the device.
    const std::string text = platform::readWholeFile(settings.mountInfoPath).value_or(std::string());
    for (const MountEntry& mount : parseMountInfo(text)) {
        if (makedev(mount.major, mount.minor) != device) continue;
        if (std::optional<std::string> name = deviceNodeName(mount.source, settings.sysfsRoot)) return name;
    }
    return std::nullopt;
}

// The whole disks a device lies on: its own, or through a mapped device (encrypted, LVM)
// those of the devices under it.
void collectDisks(const std::string& name, const fs::path& sysfsRoot, std::set<std::string>& disks, int depth = 0) {
    if (depth > kMaxStackDepth) return;
    std::vector<std::string> slaves = slaveNames(name, sysfsRoot);
    if (slaves.empty()) disks.insert(wholeDiskName(name, sysfsRoot));
    for (const std::string& slave : slaves) collectDisks(slave, sysfsRoot, disks, depth + 1);
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool writesOntoSource(dev_t destinationDevice, const struct stat& source, const platform::DeviceSettings& settings) {
    if (!S_ISBLK(source.st_mode) && !S_ISREG(source.st_mode)) return false;
    std::optional<std::string> destination = fileSystemDevice(destinationDevice, settings);
    if (!destination) return false;
    std::set<std::string> destinationDisks;
    collectDisks(*destination, settings.sysfsRoot, destinationDisks);

    if (S_ISBLK(source.st_mode)) {
        std::optional<std::string> sourceName = blockDeviceName(source.st_rdev, settings.sysfsRoot);
        if (!sourceName) return false;
        std::set<std::string> sourceDisks;
        collectDisks(*sourceName, settings.sysfsRoot, sourceDisks);
        for (const std::string& disk : sourceDisks)
            if (destinationDisks.count(disk)) return true;
        return false;
    }
    // A disk image: only a file system inside the image itself (mounted through a loop
    // device) is written onto it. The backing file's name is only a way to reach it: the
    // file found there must be the image.
    for (const std::string& disk : destinationDisks) {
        std::optional<std::string> backing = loopBackingFile(disk, settings.sysfsRoot);
        struct stat backingInfo {};
        if (backing && stat(backing->c_str(), &backingInfo) == 0 && sameFile(backingInfo, source)) return true;
    }
    return false;
}

bool writesOntoSource(const fs::path& destination, int sourceFd, const platform::DeviceSettings& settings) {
    struct stat source {
    }, info{};
    if (fstat(sourceFd, &source) != 0) return false;
    // A folder still to be made lands on the file system of its nearest existing parent.
    std::error_code ec;
    fs::path existing = fs::absolute(destination, ec);
    if (ec) return false;
    while (stat(existing.c_str(), &info) != 0) {
        if (errno != ENOENT || !existing.has_relative_path()) return false;
        existing = existing.parent_path();
    }
    if (S_ISREG(source.st_mode) && sameFile(info, source)) return true;
    return writesOntoSource(info.st_dev, source, settings);
}
