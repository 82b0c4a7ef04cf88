/*
 * Builds the drive pop-up: a prompt, then sections for logical drives, physical drives and disk
 * images, each under a heading. Two lists grow together, the visible items and the volume records
 * behind them, and an item's tag is the index of its record, or -1 where there is none. Devices
 * come from the query object and the whole-media callback, images from the caller's paths after a
 * usability check. Further functions explain why an image is refused and write the size and device
 * name shown for an entry.
 */
#include "devices/drive_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "devices/mount_info.h"
#include "devices/sysfs_block.h"
#include "platform/device_settings.h"
#include "platform/diagnostics.h"
#include "platform/localized.h"

namespace {

// A device the queries know nothing about counts as not ejectable, so it is not offered. A true
// result therefore also tells the caller that info holds a value.
bool ejectable(const std::optional<DeviceInfo>& info) {
    if (!info) return false;
    // A number whose integer value is 1; a property list's true counts as 1.
    auto it = info->find("Ejectable");
    if (it == info->end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    return it->is_number() && static_cast<long long>(it->get<double>()) == 1;
}

// A mounted disk image: "UDIF" in the old tool's media name, a loop device on Linux.
bool isDiskImage(const DeviceInfo& info) {
    return textOf(info, "MediaName").find("UDIF") != std::string::npos || textOf(info, "DeviceType") == "loop";
}

// The name of a whole disk in the pop-up: its volume's name, else its media name, else its
// media type and protocol.
std::string physicalDriveName(const DeviceInfo& info) {
    std::string volume = textOf(info, "VolumeName");
    std::string media = textOf(info, "MediaName");
    // A volume text of exactly "Partition Type:" is no name, and it skips the media name too,
    // giving for instance "Generic USB". Such text can come from parseVolumeInfoText, whose
    // scanner runs past the line end after an empty "Volume Name:" and reads the following line.
    if (!volume.empty() && volume != "Partition Type:") return volume;
    if (volume.empty() && !media.empty()) return media;
    return textOf(info, "MediaType") + " " + textOf(info, "Protocol");
}

class Builder {
public:
    DriveList list;

    void heading(const char* key) { list.items.push_back({platform::localized(key), -1, false, true}); }
    // Removes the heading just added when nothing came under it.
    void dropEmptyHeading() {
        // Tag -1 alone would also match the prompt at the top of the list; bold tells a heading
        // from it. Call this right after a section's drives, while its heading could still be the
        // last item.
        if (!list.items.empty() && list.items.back().tag == -1 && list.items.back().bold) list.items.pop_back();
    }
    void drive(VolumeRecord record) {
        // The title is built by concatenation: a name is never a format.
        list.items.push_back({"  " + record.name, static_cast<int>(list.volumes.size()), true, false});
        // The item took volumes.size() as its tag before this push, so the first drive gets 0 and
        // the tag matches the record's index. The record is moved only now because the title above
        // still needed its name.
        list.volumes.push_back(std::move(record));
    }
};

}  // namespace

DriveList findVolumes(const DiskQueries& queries, const std::function<VolumeList()>& findWholeMedia,
                      const std::vector<std::string>& diskImages) {
    Builder b;
    b.list.items.push_back({platform::localized(kDriveSelectKey), -1, true, false});
    b.heading(kLogicalDrivesKey);

    std::optional<DiskListing> listing = queries.getVolumes();
    // An object with an empty WholeDisks list still passes, so the logical drives are looked up
    // even then. findWholeMedia is not called at all without a listing.
    if (listing && !listing->empty()) {
        std::vector<std::string> wholeDisks;
        auto disks = listing->find("WholeDisks");
        if (disks != listing->end() && disks->is_array())
            for (const auto& disk : *disks)
                if (disk.is_string()) wholeDisks.push_back(disk.get<std::string>());

        std::string_view prefix = platform::kDeviceNodePrefix;
        for (const VolumeRecord& volume : findWholeMedia()) {
            if (!volume.path.starts_with(prefix)) continue;
            // What follows the prefix is the kernel name the queries expect, such as sdb1.
            std::string bsdName = volume.path.substr(prefix.size());
            if (ejectable(queries.getVolumeInfo(bsdName)) && volume.name.find("kelvarion-setup") == std::string::npos)
                b.drive(volume);
        }
        b.dropEmptyHeading();

        b.heading(kPhysicalDrivesKey);
        for (const std::string& disk : wholeDisks) {
            std::optional<DeviceInfo> info = queries.getVolumeInfo(disk);
            // The order matters: ejectable() is false for a missing info, so the dereferences
            // after it are reached only when there is one.
            if (!ejectable(info) || !info->contains("MediaName") || isDiskImage(*info)) continue;
            // Keeping just the last path component lets DeviceNode be either a bare name, as
            // parseVolumeInfoText gives, or a full node path, as the lsblk queries give; both end
            // up with one prefix.
            std::string path =
                std::string(prefix) + std::filesystem::path(textOf(*info, "DeviceNode")).filename().string();
            b.drive({physicalDriveName(*info), path, true});
        }
        b.dropEmptyHeading();
    }
    // Without a disk listing the logical-drives heading stays, with nothing under it.

    b.heading(kDiskImagesKey);
    std::set<std::string> added;
    for (const std::string& image : diskImages) {
        // An unusable image is left out without a message; a caller that wants to tell the user
        // why has to ask diskImageProblem itself.
        if (diskImageProblem(image)) continue;
        // Makes different spellings of one path equal for the set: x.img and sub/../x.img count
        // once. Symbolic links are not resolved, so a link and its target remain two entries.
        std::string path = std::filesystem::absolute(image).lexically_normal().string();
        if (!added.insert(path).second) continue;
        b.drive({std::filesystem::path(path).filename().string(), path});
    }
    b.dropEmptyHeading();
    return b.list;
}

DriveList findVolumes(const std::vector<std::string>& diskImages) {
    const platform::DeviceSettings& settings = platform::deviceSettings();
    LsblkDiskQueries queries(settings);
    // The whole-media search shares this queries object, so both use the same lsblk output. The
    // lambda's references stay valid because it is used only during this call.
    return findVolumes(
        queries, [&] { return findWholeMedia(queries, settings, platform::systemDiagnostics()); }, diskImages);
}

std::optional<std::string> diskImageProblem(const std::string& path) {
    if (path.empty()) return std::string("No disk image file was given.");
    std::string refusal = "\"" + path + "\" cannot be used as a disk image: ";
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return refusal + std::strerror(errno) + ".";
    if (S_ISDIR(st.st_mode)) return refusal + "it is a folder, not a file.";
    if (!S_ISREG(st.st_mode)) return refusal + "it is not a regular file.";
    // stat succeeds on a file the user may not read, so only a trial open shows whether reading is
    // permitted.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return refusal + std::strerror(errno) + ".";
    close(fd);
    return std::nullopt;
}

std::string driveSizeText(std::uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB", "PB"};
    // Units are decimal. 64000000000 bytes start as 64000000 kB and are divided twice more, to
    // "64.0 GB".
    double value = static_cast<double>(bytes) / 1000;
    std::size_t unit = 0;
    // 999.96 MB shows as "1.0 GB", not "1000.0 MB".
    while (value >= 999.95 && unit + 1 < std::size(kUnits)) {
        // The limit is 999.95 because one decimal place rounds that up to 1000.0. PB is the last
        // unit, so larger values stay there: the highest 64-bit count shows as 18446.7 PB, well
        // within the text buffer.
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string driveEntryDetail(const VolumeRecord& volume, const std::filesystem::path& sysfsRoot) {
    struct stat status {};
    // Only a regular file's size can be taken from stat; for a block device st_size does not give
    // the capacity, so that is read from sysfs below.
    if (::stat(volume.path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        return ", " + driveSizeText(static_cast<std::uint64_t>(status.st_size));
    const std::optional<std::string> name = deviceNodeName(volume.path, sysfsRoot);
    if (!name) return {};
    std::string detail;
    // The kernel counts a block device's size in 512-byte sectors, whatever its block size.
    std::uint64_t sectors = 0;
    // class/block lists partitions beside whole disks, so one path form serves both. A missing,
    // unreadable or zero size drops just the size and keeps the name. With 62500000 sectors, sdb
    // gives ", 32.0 GB (sdb)".
    if (std::ifstream(sysfsRoot / "class" / "block" / *name / "size") >> sectors && sectors > 0)
        detail = ", " + driveSizeText(sectors * 512);
    return detail + " (" + *name + ")";
}
