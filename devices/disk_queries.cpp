#include "devices/disk_queries.h"

#include <cstdint>
#include <functional>

#include "devices/sysfs_block.h"
#include "platform/process.h"
#include "platform/version.h"

namespace fs = std::filesystem;

using nlohmann::json;

QueryForm queryFormForMinorVersion(int minorVersion) {
    if (minorVersion < 4) return QueryForm::none;
    return minorVersion == 4 ? QueryForm::plainText : QueryForm::propertyList;
}

// ---------------------------------------------------------------------------
// Plain-text form

namespace {

bool isSkipped(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string trimmed(std::string_view s) {
    std::size_t begin = 0, end = s.size();
    while (begin < end && isSkipped(s[begin])) ++begin;
    while (end > begin && isSkipped(s[end - 1])) --end;
    return std::string(s.substr(begin, end - begin));
}

// A text scanner that skips blanks, tabs and line ends before every step.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text(text) {}

    bool atEnd() {
        skip();
        return pos == text.size();
    }
    // Moves to the next occurrence of s, or to the end.
    void advanceTo(std::string_view s) {
        skip();
        std::size_t found = text.find(s, pos);
        pos = found == std::string_view::npos ? text.size() : found;
    }
    // Consumes s when it comes next.
    void stepOver(std::string_view s) {
        skip();
        if (text.substr(pos).starts_with(s)) pos += s.size();
    }
    // Reads up to (not including) the next character for which stop is true; slot is left
    // unchanged when there is nothing to read.
    void readUpTo(std::string& slot, const std::function<bool(char)>& stop) {
        skip();
        std::size_t end = pos;
        while (end < text.size() && !stop(text[end])) ++end;
        if (end == pos) return;
        slot.assign(text.substr(pos, end - pos));
        pos = end;
    }
    void readLine(std::string& slot) {
        readUpTo(slot, [](char c) { return c == '\n'; });
    }
    // Advances to label, steps over it and reads the rest of its line.
    void readLabelled(std::string_view label, std::string& slot) {
        advanceTo(label);
        stepOver(label);
        readLine(slot);
    }

private:
    void skip() {
        while (pos < text.size() && isSkipped(text[pos])) ++pos;
    }
    std::string_view text;
    std::size_t pos = 0;
};

// Output that is not UTF-8 decodes to no text at all.
bool isUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        if (extra < 0 || (extra == 1 && c < 0xC2) || i + extra >= s.size()) return false;
        std::uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 0x2) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string_view decoded(std::string_view text) { return isUtf8(text) ? text : std::string_view(); }

}  // namespace

DeviceInfo parseVolumeInfoText(std::string_view text) {
    Scanner scanner(decoded(text));
    std::string node, volume, mediaType, protocol, ejectable;
    DeviceInfo info = json::object();
    while (!scanner.atEnd()) {
        scanner.readLabelled("Device Node:", node);
        info["DeviceNode"] = fs::path(trimmed(node)).filename().string();
        scanner.readLabelled("Volume Name:", volume);
        info["VolumeName"] = trimmed(volume);
        scanner.readLabelled("Media Type:", mediaType);
        info["MediaType"] = trimmed(mediaType);
        scanner.readLabelled("Protocol:", protocol);
        info["Protocol"] = trimmed(protocol);
        scanner.readLabelled("Ejectable:", ejectable);
        info["Ejectable"] = trimmed(ejectable) == "Yes" ? 1 : 0;
        scanner.advanceTo("Whole:");
    }
    return info;
}

DiskListing parseVolumesText(std::string_view text) {
    Scanner scanner(decoded(text));
    json disks = json::array();
    while (!scanner.atEnd()) {
        scanner.advanceTo("/dev/");
        scanner.stepOver("/dev/");
        std::string word;
        scanner.readUpTo(word, isSkipped);
        if (!word.empty()) disks.push_back(trimmed(word));
    }
    return json{{"WholeDisks", disks}};
}

// ---------------------------------------------------------------------------
// lsblk

namespace {

// lsblk leaves a column out or writes null for an empty value: both read as "".
std::string text(const json& node, const char* key) {
    auto it = node.find(key);
    return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A JSON boolean from lsblk 2.38; older versions wrote "0"/"1" or numbers.
bool flag(const json& node, const char* key) {
    auto it = node.find(key);
    if (it == node.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    if (it->is_string()) return *it == "1" || *it == "true";
    return false;
}

std::string kernelName(const json& node) {
    std::string name = text(node, "kname");
    return name.empty() ? text(node, "name") : name;
}

const json& children(const json& node) {
    static const json none = json::array();
    auto it = node.find("children");
    return it != node.end() && it->is_array() ? *it : none;
}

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
    for (const json& child : children(node))
        if (child.is_object() && holdsRoot(child)) return true;
    return false;
}

const json* topLevelDevices(const json& doc) {
    if (!doc.is_object()) return nullptr;
    auto it = doc.find("blockdevices");
    return it != doc.end() && it->is_array() ? &*it : nullptr;
}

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
    if (begin == std::string::npos) return {};
    return s.substr(begin, s.find_last_not_of(' ') - begin + 1);
}

}  // namespace

std::optional<DiskListing> diskListingFromLsblk(std::string_view output) {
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
        const json* node = kernelName(disk) == bsdName ? &disk : findDevice(children(disk), bsdName);
        if (!node) continue;

        std::string diskName = kernelName(disk);
        // The kernel leaves RM unset for a card in a built-in reader; the card says SD.
        std::optional<std::string> mmcType;
        if (isMmcDisk(diskName)) mmcType = blockDeviceType(diskName, sysfsRoot);
        bool sdCard = mmcType && *mmcType == "SD";
        bool ejectable = (flag(disk, "rm") || flag(disk, "hotplug") || flag(*node, "rm") ||
                          flag(*node, "hotplug") || sdCard) &&
                         !holdsRoot(disk);

        std::string mediaType = trimmedBlanks(text(*node, "vendor"));
        if (mediaType.empty()) mediaType = trimmedBlanks(text(disk, "vendor"));
        std::string protocol = upperAscii(text(*node, "tran"));
        if (protocol.empty()) protocol = upperAscii(text(disk, "tran"));
        if (protocol.empty() && mmcType) protocol = *mmcType;

        return json{{"DeviceNode", std::string(platform::kDeviceNodePrefix) + std::string(bsdName)},
                    {"VolumeName", text(*node, "label")},
                    {"MediaName", trimmedBlanks(text(*node, "model"))},
                    {"MediaType", mediaType.empty() ? "Generic" : mediaType},
                    {"Protocol", protocol},
                    {"Ejectable", ejectable ? 1 : 0},
                    {"DeviceType", text(*node, "type")}};
    }
    return std::nullopt;
}

LsblkDiskQueries::LsblkDiskQueries(platform::DeviceSettings settings) : settings(std::move(settings)) {}

std::optional<std::string> LsblkDiskQueries::runLsblk() const {
    platform::OsVersion version;
    if (settings.osVersion)
        version = *settings.osVersion;
    else if (!platform::osVersion(version))
        return std::nullopt;
    if (queryFormForMinorVersion(version.minor) == QueryForm::none) return std::nullopt;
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
