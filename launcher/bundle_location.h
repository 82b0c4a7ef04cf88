#pragma once
// Where the launcher lies, and whether that is an installed location.
#include <string>

namespace launcher {

// The application bundle that holds Contents/MacOS/<this executable>, from
// /proc/self/exe; for an executable outside a bundle, the folder that holds it.
std::string bundlePath();

// True when the path contains "Applications" or "EMTPY" (case-sensitive, anywhere).
bool isInstalledLocation(const std::string& bundle);

}  // namespace launcher
