/*
 * Turns mountinfo text into mount entries, and those into volume records. Lines are cut at spaces
 * before escapes are decoded, so a decoded space stays inside its field. findWholeMedia then looks
 * for each entry's kernel device name, drops repeats and asks the disk queries for a label.
 * Trouble with one line or mount is reported and the rest carry on, while an unreadable mountinfo
 * file gives an empty list.
 */
#include "devices/mount_info.h"

#include <cerrno>
#include <cstring>
#include <set>

#include <sys/sysmacros.h>

#include "devices/sysfs_block.h"
#include "platform/whole_file.h"

namespace {

// mountinfo writes space, tab, newline and backslash in a field as \ooo.
std::string unescaped(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash without three octal digits after it is kept as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            std::string_view digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string_view::npos) {
                // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a space; the added 3 and the loop's
                // own step pass over all four characters.
                out += static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) | (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// The views point into the caller's text, which must outlive them; runs of spaces give no empty
// fields.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < line.size()) {
        std::size_t end = line.find(' ', pos);
        if (end == std::string_view::npos) end = line.size();
        if (end > pos) out.push_back(line.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

bool parseNumber(std::string_view digits, unsigned& value) {
    // At most nine digits, so the largest value, 999999999, fits a 32-bit unsigned and std::stoul
    // cannot throw.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    value = static_cast<unsigned>(std::stoul(std::string(digits)));
    return true;
}

bool parseDeviceNumber(std::string_view text, unsigned& major, unsigned& minor) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return false;
    return parseNumber(text.substr(0, colon), major) && parseNumber(text.substr(colon + 1), minor);
}

// id parent MAJ:MIN root mountpoint options [optional fields...] - fstype source superoptions
std::optional<MountEntry> parseLine(std::string_view line) {
    std::vector<std::string_view> f = fields(line);
    // Fields 0 to 5 are fixed and the number of optional ones varies, so the search for the lone
    // dash starts at 6.
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    // Also catches a line without a dash, where dash has reached f.size(); the type and the source
    // must both follow it.
    if (dash + 2 >= f.size()) return std::nullopt;
    MountEntry entry;
    if (!parseDeviceNumber(f[2], entry.major, entry.minor) || !parseNumber(f[0], entry.id)) return std::nullopt;
    entry.mountPoint = unescaped(f[4]);
    entry.fsType = unescaped(f[dash + 1]);
    entry.source = unescaped(f[dash + 2]);
    // Split before decoding: a comma inside a value is written as \054.
    if (dash + 3 < f.size()) {
        std::string_view options = f[dash + 3];
        for (std::size_t at = 0; at <= options.size();) {
            std::size_t end = options.find(',', at);
            if (end == std::string_view::npos) end = options.size();
            if (end > at) entry.superOptions.push_back(unescaped(options.substr(at, end - at)));
            at = end + 1;
        }
    }
    return entry;
}

}  // namespace

std::vector<MountEntry> parseMountInfo(std::string_view text, int* badLines) {
    std::vector<MountEntry> mounts;
    int bad = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty()) continue;
        if (std::optional<MountEntry> entry = parseLine(line))
            mounts.push_back(std::move(*entry));
        else
            ++bad;
    }
    if (badLines) *badLines = bad;
    return mounts;
}

std::optional<std::string> mountOption(const MountEntry& mount, std::string_view name) {
    for (const std::string& option : mount.superOptions) {
        // The length test must come first, since option[name.size()] is read after it; the '='
        // test keeps upperdir from matching upperdirs=/x.
        if (option.size() <= name.size() || option.compare(0, name.size(), name) != 0 || option[name.size()] != '=')
            continue;
        std::string value;
        for (std::size_t i = name.size() + 1; i < option.size(); ++i) {
            // The octal escapes are already decoded; this undoes the second layer, so /a\,b
            // becomes /a,b. A backslash at the very end is kept.
            if (option[i] == '\\' && i + 1 < option.size()) ++i;
            value += option[i];
        }
        return value;
    }
    return std::nullopt;
}

std::optional<std::string> mountDeviceName(const MountEntry& mount, const std::filesystem::path& sysfsRoot) {
    if (mount.major != 0) return blockDeviceName(makedev(mount.major, mount.minor), sysfsRoot);
    // An anonymous device number (btrfs, fuseblk): the mount's source names the device.
    return deviceNodeName(mount.source, sysfsRoot);
}

VolumeList findWholeMedia(const DiskQueries& queries, const platform::DeviceSettings& settings,
                          platform::Diagnostics& diagnostics) {
    auto volumeParmsFailed = [&](int error) {
        diagnostics.err("PBHGetVolParmsSync returned " + std::to_string(error) + "\n");
    };
    VolumeList volumes;
    const std::optional<std::string> text = platform::readWholeFile(settings.mountInfoPath);
    if (!text) {
        diagnostics.err(settings.mountInfoPath.string() + ": " + std::strerror(errno) + "\n");
        return volumes;
    }

    int badLines = 0;
    std::vector<MountEntry> mounts = parseMountInfo(*text, &badLines);
    // One message per unreadable line, all written before any message about a mount.
    for (int i = 0; i < badLines; ++i) volumeParmsFailed(EINVAL);

    std::set<std::string> seen;  // a device mounted twice (bind mounts) is one volume
    for (const MountEntry& mount : mounts) {
        std::optional<std::string> name = mountDeviceName(mount, settings.sysfsRoot);
        if (!name) {
            // A block device number that sysfs does not know; network and pseudo file
            // systems have anonymous numbers and are simply not volumes here.
            if (mount.major != 0) volumeParmsFailed(ENOENT);
            continue;
        }
        // Repeats go before the query, so a device is asked about once and keeps the place of its
        // first mount.
        if (!seen.insert(*name).second) continue;
        std::string label;
        if (std::optional<DeviceInfo> info = queries.getVolumeInfo(*name)) {
            auto it = info->find("VolumeName");
            if (it != info->end() && it->is_string()) label = it->get<std::string>();
        }
        // No answer, a VolumeName that is not a string and an empty one all end as "No Name".
        volumes.push_back({label.empty() ? "No Name" : label, std::string(platform::kDeviceNodePrefix) + *name});
    }
    return volumes;
}
