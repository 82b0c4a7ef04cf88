/*
 * Turns lsblk's JSON tree into the list of whole disks, the description of one device, and the
 * serial and model behind a device number. The parsing functions work on a text handed to them and
 * give no value when it cannot be used; only the card type of an mmcblk disk is looked up outside
 * that text. LsblkDiskQueries supplies the text from a single successful lsblk run, and each
 * question parses it anew. Pointers and references passed between the helpers point into the
 * parsed document, so it must outlive them.
 */
#include "devices/disk_queries.h"

#include <cstdint>

#include "devices/sysfs_block.h"
#include "platform/process.h"

namespace fs = std::filesystem;

using nlohmann::json;

std::string textOf(const json& node, const char* key) {
    auto it = node.find(key);
    return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

namespace {

// A JSON boolean from lsblk 2.38; older versions wrote "0"/"1" or numbers.
bool flag(const json& node, const char* key) {
    auto it = node.find(key);
    if (it == node.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    if (it->is_string()) return *it == "1" || *it == "true";
    return false;
}

// The two differ for device-mapper devices, where lsblk's NAME is the mapping's name and KNAME the
// kernel's, such as dm-0; NAME serves only where KNAME is missing or empty.
std::string kernelName(const json& node) {
    std::string name = textOf(node, "kname");
    return name.empty() ? textOf(node, "name") : name;
}

// A leaf yields a shared empty array, so callers can loop or recurse without a check of their own.
const json& children(const json& node) {
    static const json none = json::array();
    auto it = node.find("children");
    return it != node.end() && it->is_array() ? *it : none;
}

// lsblk writes null entries in this list for a device that is not mounted, so each entry's type is
// checked first.
bool mountedAtRoot(const json& node) {
    auto it = node.find("mountpoints");
    if (it == node.end() || !it->is_array()) return false;
    for (const json& point : *it)
        if (point.is_string() && point == "/") return true;
    return false;
}

// The device or anything built on it holds the running system's root file system.
bool holdsRoot(const json& node) {
    if (mountedAtRoot(node)) return true;
    // The walk goes down through partitions to what lies on them: with / on an encrypted volume
    // inside sda2, the answer is true for that volume, for sda2 and for sda.
    for (const json& child : children(node))
        if (child.is_object() && holdsRoot(child)) return true;
    return false;
}

// Also covers a failed parse: the discarded value that json::parse then returns is not an object,
// so the result is null.
const json* topLevelDevices(const json& doc) {
    if (!doc.is_object()) return nullptr;
    auto it = doc.find("blockdevices");
    return it != doc.end() && it->is_array() ? &*it : nullptr;
}

// Searches depth first and returns the first match; a device that lsblk lists under several
// parents is found under the first of them.
const json* findDevice(const json& nodes, std::string_view name) {
    for (const json& node : nodes) {
        if (!node.is_object()) continue;
        if (kernelName(node) == name) return &node;
        if (const json* found = findDevice(children(node), name)) return found;
    }
    return nullptr;
}

std::string upperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool isMmcDisk(const std::string& name) { return name.starts_with("mmcblk"); }

std::string trimmedBlanks(const std::string& s) {
    std::size_t begin = s.find_first_not_of(' ');
    // An all-blank text has to leave here, since substr would throw on a start of npos. Otherwise
    // "  SD  " gives begin 2 and last 3, so 3 - 2 + 1 = 2 characters are kept.
    if (begin == std::string::npos) return {};
    return s.substr(begin, s.find_last_not_of(' ') - begin + 1);
}

}  // namespace

std::optional<DiskListing> diskListingFromLsblk(std::string_view output) {
    // The last argument turns exceptions off: broken text becomes a discarded value instead of a
    // throw.
    json doc = json::parse(output, nullptr, false);
    const json* devices = topLevelDevices(doc);
    if (!devices) return std::nullopt;
    json disks = json::array();
    for (const json& node : *devices) {
        if (!node.is_object()) continue;
        std::string name = kernelName(node);
        if (!name.empty()) disks.push_back(name);
    }
    return json{{"WholeDisks", disks}};
}

std::optional<DeviceInfo> deviceInfoFromLsblk(std::string_view output, std::string_view bsdName,
                                              const std::filesystem::path& sysfsRoot) {
    json doc = json::parse(output, nullptr, false);
    const json* devices = topLevelDevices(doc);
    if (!devices || bsdName.empty()) return std::nullopt;
    for (const json& disk : *devices) {
        if (!disk.is_object()) continue;
        // Both levels are kept, because a partition often lacks what lsblk reports only for its
        // disk: node is the device asked for, disk the top of its branch.
        const json* node = kernelName(disk) == bsdName ? &disk : findDevice(children(disk), bsdName);
        if (!node) continue;

        std::string diskName = kernelName(disk);
        // The kernel leaves RM unset for a card in a built-in reader; the card says SD.
        std::optional<std::string> mmcType;
        // Asked by the disk's name even when a partition such as mmcblk0p1 is wanted, and only for
        // mmcblk disks; for others mmcType stays empty.
        if (isMmcDisk(diskName)) mmcType = blockDeviceType(diskName, sysfsRoot);
        bool sdCard = mmcType && *mmcType == "SD";
        // The root check covers the whole disk, not just the node: with / on sdb2 of a
        // hot-pluggable sdb, sdb1 gets 0 as well.
        bool ejectable =
            (flag(disk, "rm") || flag(disk, "hotplug") || flag(*node, "rm") || flag(*node, "hotplug") || sdCard) &&
            !holdsRoot(disk);

        // Vendor and transport fall back to the disk's values when the node has none. Label and
        // model do not, so a partition without a model of its own gets an empty MediaName.
        std::string mediaType = trimmedBlanks(textOf(*node, "vendor"));
        if (mediaType.empty()) mediaType = trimmedBlanks(textOf(disk, "vendor"));
        std::string protocol = upperAscii(textOf(*node, "tran"));
        if (protocol.empty()) protocol = upperAscii(textOf(disk, "tran"));
        // Last resort for cards, for which neither level names a transport: the card type itself,
        // such as SD, becomes the protocol.
        if (protocol.empty() && mmcType) protocol = *mmcType;

        // Every key is present even when its text is empty, so a caller testing
        // contains("MediaName") learns nothing about whether the device has a model.
        return json{{"DeviceNode", std::string(platform::kDeviceNodePrefix) + std::string(bsdName)},
                    {"VolumeName", textOf(*node, "label")},
                    {"MediaName", trimmedBlanks(textOf(*node, "model"))},
                    {"MediaType", mediaType.empty() ? "Generic" : mediaType},
                    {"Protocol", protocol},
                    {"Ejectable", ejectable ? 1 : 0},
                    {"DeviceType", textOf(*node, "type")}};
    }
    return std::nullopt;
}

namespace {

// The device numbered major:minor among nodes and their children, with the serial and model
// found on the way down to it (a partition's empty ones are its disk's).
std::optional<DriveIdentity> identityIn(const json& nodes, const std::string& number, const DriveIdentity& above) {
    // Each level hands its own values down as above, and a level without one passes on what it
    // received. If disk 8:16 has a serial and its partition 8:17 has none, a search for 8:17
    // returns the disk's serial. Serial and model are inherited separately.
    for (const json& node : nodes) {
        if (!node.is_object()) continue;
        DriveIdentity here{trimmedBlanks(textOf(node, "serial")), trimmedBlanks(textOf(node, "model"))};
        if (here.serial.empty()) here.serial = above.serial;
        if (here.model.empty()) here.model = above.model;
        if (textOf(node, "maj:min") == number) return here;
        if (auto found = identityIn(children(node), number, here)) return found;
    }
    return std::nullopt;
}

}  // namespace

std::optional<DriveIdentity> driveIdentityFromLsblk(std::string_view output, unsigned major, unsigned minor) {
    const json doc = json::parse(output, nullptr, false);
    const json* devices = topLevelDevices(doc);
    if (!devices) return std::nullopt;
    return identityIn(*devices, std::to_string(major) + ":" + std::to_string(minor), {});
}

// Runs lsblk afresh at each call, with the columns the parser needs rather than the command from
// the settings. A failed run, an unlisted device and a device without serial and model all give
// the same empty identity, so two empty identities compare equal without showing that the drives
// are the same.
DriveIdentity driveIdentityOf(unsigned major, unsigned minor) {
    const platform::ProcessOutput run = platform::runProgram({"lsblk", "--json", "-o", "MAJ:MIN,SERIAL,MODEL"});
    if (!run.succeeded()) return {};
    return driveIdentityFromLsblk(run.output, major, minor).value_or(DriveIdentity{});
}

LsblkDiskQueries::LsblkDiskQueries(platform::DeviceSettings settings) : settings(std::move(settings)) {}

std::optional<std::string> LsblkDiskQueries::runLsblk() const {
    // Only a successful run is kept: after a failure output stays empty and the next question runs
    // the command again. This const method fills a mutable member without a lock, so calls on one
    // object must not overlap.
    if (!output) {
        platform::ProcessOutput run = platform::runProgram(settings.lsblkCommand);
        if (!run.succeeded()) return std::nullopt;
        output = std::move(run.output);
    }
    return output;
}

std::optional<DiskListing> LsblkDiskQueries::getVolumes() const {
    std::optional<std::string> text = runLsblk();
    return text ? diskListingFromLsblk(*text) : std::nullopt;
}

std::optional<DeviceInfo> LsblkDiskQueries::getVolumeInfo(const std::string& bsdName) const {
    std::optional<std::string> text = runLsblk();
    return text ? deviceInfoFromLsblk(*text, bsdName, settings.sysfsRoot) : std::nullopt;
}
