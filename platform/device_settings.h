#pragma once
// Where the device layer asks the system about block devices and mounts. The defaults
// are the running system's; tests point them at captured outputs and fixture trees.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A device's node is this prefix followed by its kernel name (sdb, sdb1, mmcblk0p1).
inline constexpr std::string_view kDeviceNodePrefix = "/dev/";

// The columns that the drive list reads from lsblk.
inline constexpr std::string_view kLsblkColumns = "NAME,KNAME,TYPE,RM,HOTPLUG,MODEL,VENDOR,TRAN,LABEL,MOUNTPOINTS";

struct DeviceSettings {
    // Run without a shell; must print lsblk's JSON tree of block devices.
    std::vector<std::string> lsblkCommand{"lsblk", "--json", "-b", "-o", std::string(kLsblkColumns)};
    std::filesystem::path mountInfoPath = "/proc/self/mountinfo";
    std::filesystem::path sysfsRoot = "/sys";
};

// The settings in use; the defaults until someone changes them (main thread only).
DeviceSettings& deviceSettings();

}  // namespace platform
