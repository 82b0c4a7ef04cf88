/*
 * Finds the launcher's place from the link /proc/self/exe: /opt/X.app/Contents/MacOS/run gives
 * /opt/X.app, /opt/run gives /opt, and an unreadable link gives an empty path.
 */
#include "launcher/bundle_location.h"

#include <filesystem>
#include <system_error>

namespace launcher {

std::string bundlePath() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const std::filesystem::path folder = exe.parent_path();
    if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents")
        return folder.parent_path().parent_path().string();
    return folder.string();
}

bool isInstalledLocation(const std::string& bundle) {
    // An empty path counts as not installed.
    return bundle.find("Applications") != std::string::npos || bundle.find("EMTPY") != std::string::npos;
}

}  // namespace launcher
