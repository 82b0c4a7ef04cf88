#pragma once
// The drive list: a model of the drive pop-up's items and the records behind them.
// The window renders it; nothing here knows the window toolkit.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devices/disk_queries.h"
#include "devices/volume_record.h"

struct DriveItem {
    std::string title;     // shown as is; drives are "  " followed by the name
    int tag = -1;          // index into DriveList::volumes, -1 for the prompt and headings
    bool enabled = false;  // headings are disabled
    bool bold = false;     // headings are bold

    bool operator==(const DriveItem&) const = default;
};

struct DriveList {
    std::vector<DriveItem> items;  // in pop-up order; items[0] is the prompt
    VolumeList volumes;            // in pop-up order
};

// String-table keys of the prompt and the headings.
inline constexpr const char* kDriveSelectKey = "drive_select";
inline constexpr const char* kLogicalDrivesKey = "logical_drives";
inline constexpr const char* kPhysicalDrivesKey = "physical_drives";
inline constexpr const char* kDiskImagesKey = "disk_images";

// Builds the list: the prompt; the ejectable mounted volumes (logical drives); the
// ejectable whole disks except disk images (physical drives); then the disk image files
// the user added, each named by its file name. Empty headings are left out. When the
// disk listing gives nothing, no drives are listed but the images still are.
// Images that are no longer usable (see diskImageProblem) are left out.
DriveList findVolumes(const DiskQueries& queries, const std::function<VolumeList()>& findWholeMedia,
                      const std::vector<std::string>& diskImages);
// The same on the running system (lsblk, mountinfo and sysfs as deviceSettings() says).
DriveList findVolumes(const std::vector<std::string>& diskImages = {});

// Why path cannot be added as a disk image (not there, not a regular file, not
// readable), as a message for the user; nothing when it can.
std::optional<std::string> diskImageProblem(const std::string& path);

// A drive's size as disk tools show it: decimal units with one decimal ("31.9 GB", "512.0 MB"),
// "N bytes" below a kilobyte.
std::string driveSizeText(std::uint64_t bytes);

// What tells entries of one name apart (two readers, a stick): ", SIZE (NAME)" for a device,
// its size read from sysfs and NAME its kernel name ("sdb"); ", SIZE" for a disk image file.
// What cannot be read is left out.
std::string driveEntryDetail(const VolumeRecord& volume, const std::filesystem::path& sysfsRoot);
