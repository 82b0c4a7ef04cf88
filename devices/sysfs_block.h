#pragma once
// What sysfs tells about block devices, by kernel name (sdb, sdb1, dm-0).
// Every function takes the sysfs root so that tests can use a fixture tree.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// The kernel name of the block device with this device number (sysfsRoot/dev/block/MAJ:MIN).
std::optional<std::string> blockDeviceName(dev_t device, const std::filesystem::path& sysfsRoot);
// The kernel name of the block device that a device node path names (/dev/sdb1, or a link
// such as /dev/mapper/card): by the node's device number; by the name after the device
// prefix when the node is not there (any more). Nothing for a path outside the prefix or
// for something there that is not a block device.
std::optional<std::string> deviceNodeName(const std::string& node, const std::filesystem::path& sysfsRoot);
// The whole disk of a partition (sdb for sdb1); the name itself for anything else.
std::string wholeDiskName(const std::string& name, const std::filesystem::path& sysfsRoot);
// The devices a mapped device is built on (sysfsRoot/class/block/NAME/slaves), e.g. the
// partition under an encrypted volume. Empty for a plain disk or partition.
std::vector<std::string> slaveNames(const std::string& name, const std::filesystem::path& sysfsRoot);
// The file behind a loop device, when it has one.
std::optional<std::string> loopBackingFile(const std::string& name, const std::filesystem::path& sysfsRoot);
// sysfsRoot/block/NAME/device/type, trimmed ("SD", "MMC" for an mmcblk device).
std::optional<std::string> blockDeviceType(const std::string& name, const std::filesystem::path& sysfsRoot);
