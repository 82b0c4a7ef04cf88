#pragma once
// The two questions the drive list asks the system: which whole disks are there, and
// what is one disk or partition like. The answers are open dictionaries (JSON objects),
// since a tool's answer may hold any key; the drive list reads:
//   DiskListing: "WholeDisks" (list of kernel names, in the tool's order)
//   DeviceInfo:  "DeviceNode", "VolumeName", "MediaName", "MediaType", "Protocol" (texts)
//                and "Ejectable" (number, 1 = ejectable)
// On Linux the answers come from lsblk's JSON.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/device_settings.h"

using DeviceInfo = nlohmann::json;   // always an object
using DiskListing = nlohmann::json;  // always an object

// A text of a dictionary; "" when the key is missing or its value is no text (lsblk leaves a
// column out or writes null for an empty value: both read as "").
std::string textOf(const nlohmann::json& node, const char* key);

// lsblk --json: the top-level devices of the tree, in order. Nothing when the text is not
// JSON or holds no "blockdevices" list.
std::optional<DiskListing> diskListingFromLsblk(std::string_view json);
// The device with kernel name bsdName anywhere in the tree; nothing when the text is
// unparsable or the device is absent. Ejectable: the device or its whole disk is removable
// or hot-pluggable, or an SD card in a built-in reader (sysfsRoot/block/mmcblkN/device/type
// reads SD), and its whole disk holds no part of the root file system. Extra key:
// "DeviceType" (lsblk TYPE: disk, part, loop, rom, crypt, ...).
std::optional<DeviceInfo> deviceInfoFromLsblk(std::string_view json, std::string_view bsdName,
                                              const std::filesystem::path& sysfsRoot);

// The serial and model that lsblk reports for a block device; empty where it reports none.
struct DriveIdentity {
    std::string serial;
    std::string model;
    bool operator==(const DriveIdentity&) const = default;
};

// From lsblk --json with the MAJ:MIN, SERIAL and MODEL columns: those of the device with this
// number anywhere in the tree (a partition without them: those of its disk); nothing when the
// text is unparsable or the device is absent.
std::optional<DriveIdentity> driveIdentityFromLsblk(std::string_view json, unsigned major, unsigned minor);
// lsblk's answer for the block device with this device number, told by its number, never by
// a path; empty texts where lsblk cannot be run or does not list it.
DriveIdentity driveIdentityOf(unsigned major, unsigned minor);

class DiskQueries {
public:
    virtual ~DiskQueries() = default;
    virtual std::optional<DiskListing> getVolumes() const = 0;
    // bsdName without the device prefix: sdb, sdb1, mmcblk0p1.
    virtual std::optional<DeviceInfo> getVolumeInfo(const std::string& bsdName) const = 0;
};

// Runs the settings' lsblk command once, at the first question, and answers every question
// of this object from that output, so that one drive list sees one state of the system:
// make a new object to look again. No dictionary when the tool cannot be started, fails, or
// prints something unparsable.
class LsblkDiskQueries : public DiskQueries {
public:
    explicit LsblkDiskQueries(platform::DeviceSettings settings = platform::deviceSettings());
    std::optional<DiskListing> getVolumes() const override;
    std::optional<DeviceInfo> getVolumeInfo(const std::string& bsdName) const override;

private:
    std::optional<std::string> runLsblk() const;
    platform::DeviceSettings settings;
    mutable std::optional<std::string> output;
};
