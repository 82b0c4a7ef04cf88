#pragma once
// Where the running program's application bundle and its resources are.
#include <filesystem>

namespace platform {

// The folder Kelvarion.app that holds Contents/MacOS/<this executable>, found from
// /proc/self/exe. For an executable outside a bundle: the folder of the executable.
std::filesystem::path bundlePath();
// bundlePath()/Contents/Resources
std::filesystem::path resourcesPath();

}  // namespace platform
