/*
 * Derives the bundle and resource folders from the link to the running executable.
 */
#include "platform/bundle.h"

#include <system_error>

namespace platform {

std::filesystem::path bundlePath() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec);
    const auto dir = exe.parent_path();  // .../Kelvarion.app/Contents/MacOS
    // Both names must match: /opt/Kelvarion.app/Contents/MacOS/x gives /opt/Kelvarion.app, but
    // /usr/bin/x gives /usr/bin.
    if (dir.filename() == "MacOS" && dir.parent_path().filename() == "Contents") return dir.parent_path().parent_path();
    return dir;
}

std::filesystem::path resourcesPath() { return bundlePath() / "Contents" / "Resources"; }

}  // namespace platform
