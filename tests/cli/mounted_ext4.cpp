/*
 * Builds the file system step by step: image file, mkfs.ext4, loop device, mount. The first step
 * that fails leaves its reason in missing, and the destructor undoes only what was reached.
 */
#include "mounted_ext4.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "carver_run.h"
#include "support/card_image.h"

namespace fs = std::filesystem;
using namespace testSupport;

mountedExt4::mountedExt4(const fs::path& image, const fs::path& mountPoint, std::uint64_t bytes,
                         const std::vector<std::string>& mkfsOptions)
    : at(mountPoint) {
    if (geteuid() != 0) {
        missing = "needs root";
        return;
    }
    // resize_file needs an existing file; growing it from empty leaves it sparse.
    writeFile(image, {});
    fs::resize_file(image, bytes);
    std::vector<std::string> mkfs{"mkfs.ext4", "-q", "-F"};
    mkfs.insert(mkfs.end(), mkfsOptions.begin(), mkfsOptions.end());
    mkfs.push_back(image.string());
    if (!runTool(mkfs)) {
        missing = "mkfs.ext4 failed";
        return;
    }
    const auto out = runTool({"losetup", "-f", "--show", image.string()});
    if (!out) {
        missing = "losetup failed";
        return;
    }
    // Cuts the newline losetup prints. Set before the mount, so that the device is detached even
    // when mounting fails.
    device = out->substr(0, out->find('\n'));
    fs::create_directories(mountPoint);
    mounted = ::mount(device.c_str(), mountPoint.c_str(), "ext4", 0, nullptr) == 0;
    if (!mounted) missing = "mount failed: " + std::string(std::strerror(errno));
}

mountedExt4::~mountedExt4() {
    // Unmounted first, as the file system still holds the loop device.
    if (mounted) ::umount(at.c_str());
    if (!device.empty()) runTool({"losetup", "-d", device});
}
