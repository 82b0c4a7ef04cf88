/*
 * Answers questions about block devices by reading links, folders and one-line attributes under a
 * given sysfs root. Device numbers and node paths are first turned into kernel names, and the
 * other lookups take such a name as a path component. A lookup that fails gives nothing, an empty
 * list or the name it was given, never an exception for a missing entry.
 */
#include "devices/sysfs_block.h"

#include <algorithm>
#include <string_view>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/device_settings.h"
#include "platform/plain_name.h"
#include "platform/whole_file.h"

namespace fs = std::filesystem;

namespace {

fs::path classBlock(const std::string& name, const fs::path& sysfsRoot) { return sysfsRoot / "class" / "block" / name; }

// A sysfs attribute: one line of text.
std::optional<std::string> readAttribute(const fs::path& file) {
    std::optional<std::string> read = platform::readWholeFile(file);
    if (!read) return std::nullopt;
    std::string value = std::move(*read);
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ' || value.back() == '\t')) value.pop_back();
    return value;
}

// A name from a sysfs listing can be used as one path component only.
using platform::isPlainName;

}  // namespace

std::optional<std::string> blockDeviceName(dev_t device, const fs::path& sysfsRoot) {
    std::error_code ec;
    // The link's last component is the name: for 8:17, dev/block/8:17 points to a folder ending in
    // sdb/sdb1, which gives sdb1.
    fs::path link = sysfsRoot / "dev" / "block" / (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
    fs::path target = fs::read_symlink(link, ec);
    if (ec || !isPlainName(target.filename().string())) return std::nullopt;
    return target.filename().string();
}

std::optional<std::string> deviceNodeName(const std::string& node, const fs::path& sysfsRoot) {
    std::string_view prefix = platform::kDeviceNodePrefix;
    if (!node.starts_with(prefix) || node.size() == prefix.size()) return std::nullopt;
    struct stat st {};
    // stat follows links, so a link under the prefix is judged by the device it leads to.
    if (stat(node.c_str(), &st) == 0)
        return S_ISBLK(st.st_mode) ? blockDeviceName(st.st_rdev, sysfsRoot) : std::nullopt;
    return node.substr(prefix.size());
}

std::string wholeDiskName(const std::string& name, const fs::path& sysfsRoot) {
    if (!isPlainName(name)) return name;
    std::error_code ec;
    fs::path device = classBlock(name, sysfsRoot);
    // The kernel puts a "partition" attribute in partition folders, not in those of whole disks.
    if (!fs::exists(device / "partition", ec)) return name;
    // A partition's folder sits inside its disk's folder.
    fs::path resolved = fs::canonical(device, ec);
    if (ec) return name;
    std::string disk = resolved.parent_path().filename().string();
    return isPlainName(disk) ? disk : name;
}

std::vector<std::string> slaveNames(const std::string& name, const fs::path& sysfsRoot) {
    std::vector<std::string> names;
    if (!isPlainName(name)) return names;
    std::error_code ec;
    // A missing slaves folder sets ec, so the loop is skipped and the list stays empty.
    for (fs::directory_iterator it(classBlock(name, sysfsRoot) / "slaves", ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> loopBackingFile(const std::string& name, const fs::path& sysfsRoot) {
    if (!isPlainName(name)) return std::nullopt;
    std::optional<std::string> file = readAttribute(classBlock(name, sysfsRoot) / "loop" / "backing_file");
    if (!file || file->empty()) return std::nullopt;
    return file;
}

std::optional<std::string> blockDeviceType(const std::string& name, const fs::path& sysfsRoot) {
    if (!isPlainName(name)) return std::nullopt;
    // /sys/block lists whole disks, not partitions, so a partition's name finds nothing here; pass
    // it through wholeDiskName first.
    return readAttribute(sysfsRoot / "block" / name / "device" / "type");
}
