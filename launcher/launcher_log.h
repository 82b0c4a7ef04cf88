#pragma once
// The launcher's platform log: every line goes to standard error as
// "YYYY-MM-DD HH:MM:SS.mmm KelvarionLauncher[pid] message" and to syslog.
#include <string_view>

namespace launcher {

void logLine(std::string_view message);

}  // namespace launcher
