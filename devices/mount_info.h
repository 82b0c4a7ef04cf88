#pragma once
// Mounted local volumes, from /proc/self/mountinfo: the Linux form of the volume
// enumeration behind the drive list's logical drives.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/disk_queries.h"
#include "devices/volume_record.h"
#include "platform/device_settings.h"
#include "platform/diagnostics.h"

struct MountEntry {
    unsigned id = 0;                // the mount's number (mnt_id in /proc/self/fdinfo)
    unsigned major = 0, minor = 0;  // the mounted file system's device number (st_dev)
    std::string mountPoint;         // escapes (\040 ...) decoded
    std::string fsType;
    std::string source;                     // e.g. /dev/sdb1, escapes decoded
    std::vector<std::string> superOptions;  // the file system's own options, each decoded (upperdir=...)
};

// The value of option name= among a mount's super options (an overlay's upperdir), with the
// file system's backslash escapes (\, for a comma in a path) undone; nothing when absent.
std::optional<std::string> mountOption(const MountEntry& mount, std::string_view name);

// Parses mountinfo text. A line that cannot be read is left out and counted in badLines.
std::vector<MountEntry> parseMountInfo(std::string_view text, int* badLines = nullptr);

// The kernel name of the block device that holds a mount: by its device number through
// sysfs, else (btrfs, fuseblk: an anonymous device number) by its source under the device
// prefix. Nothing for network and pseudo file systems.
std::optional<std::string> mountDeviceName(const MountEntry& mount, const std::filesystem::path& sysfsRoot);

// The mounted local volumes on block devices, in mount order, each device once:
// "name" its label (the "VolumeName" of queries' answer), or "No Name";
// "path" the device prefix and its kernel name. A line that cannot be read, or a mount
// whose device cannot be identified, writes "PBHGetVolParmsSync returned %d\n" (an errno
// value) to the error channel and is skipped.
VolumeList findWholeMedia(const DiskQueries& queries, const platform::DeviceSettings& settings,
                          platform::Diagnostics& diagnostics);
