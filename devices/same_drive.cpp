#include "devices/same_drive.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "devices/mount_info.h"
#include "devices/sysfs_block.h"

namespace fs = std::filesystem;

namespace {

// Mapped devices rarely stack more than a few levels; the bound stops a looping tree.
constexpr int kMaxStackDepth = 8;

// The kernel name of the device that holds the file system with this device number.
std::optional<std::string> fileSystemDevice(dev_t device, const platform::DeviceSettings& settings) {
    if (std::optional<std::string> name = blockDeviceName(device, settings.sysfsRoot)) return name;
    // btrfs and fuseblk give their file systems anonymous numbers: the mount names the device.
    std::ifstream in(settings.mountInfoPath);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const MountEntry& mount : parseMountInfo(text)) {
        if (makedev(mount.major, mount.minor) != device) continue;
        if (std::optional<std::string> name = deviceNodeName(mount.source, settings.sysfsRoot)) return name;
    }
    return std::nullopt;
}

// The whole disks a device lies on: its own, or through a mapped device (encrypted, LVM)
// those of the devices under it.
void collectDisks(const std::string& name, const fs::path& sysfsRoot, std::set<std::string>& disks,
                  int depth = 0) {
    if (depth > kMaxStackDepth) return;
    std::vector<std::string> slaves = slaveNames(name, sysfsRoot);
    if (slaves.empty()) disks.insert(wholeDiskName(name, sysfsRoot));
    for (const std::string& slave : slaves) collectDisks(slave, sysfsRoot, disks, depth + 1);
}

bool samePath(const std::string& a, const std::string& b) {
    std::error_code ec1, ec2;
    fs::path pa = fs::weakly_canonical(a, ec1), pb = fs::weakly_canonical(b, ec2);
    return !ec1 && !ec2 && pa == pb;
}

}  // namespace

bool writesOntoSource(dev_t destinationDevice, const std::string& source, const platform::DeviceSettings& settings) {
    std::optional<std::string> destination = fileSystemDevice(destinationDevice, settings);
    if (!destination) return false;
    std::set<std::string> destinationDisks;
    collectDisks(*destination, settings.sysfsRoot, destinationDisks);

    if (std::optional<std::string> sourceName = deviceNodeName(source, settings.sysfsRoot)) {
        std::set<std::string> sourceDisks;
        collectDisks(*sourceName, settings.sysfsRoot, sourceDisks);
        for (const std::string& disk : sourceDisks)
            if (destinationDisks.count(disk)) return true;
        return false;
    }
    // A disk image: only a file system inside the image itself (mounted through a loop
    // device) is written onto it.
    for (const std::string& disk : destinationDisks) {
        std::optional<std::string> backing = loopBackingFile(disk, settings.sysfsRoot);
        if (backing && samePath(*backing, source)) return true;
    }
    return false;
}

bool writesOntoSource(const fs::path& destination, const std::string& source, const platform::DeviceSettings& settings) {
    if (samePath(destination.string(), source)) return true;
    struct stat st {};
    if (stat(destination.c_str(), &st) != 0) return false;
    return writesOntoSource(st.st_dev, source, settings);
}
