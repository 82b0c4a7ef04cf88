#pragma once
// The main program's entry: either this process runs the application, or it hands
// over to the launcher, which starts the program again with administrator rights and
// the marker argument "noadmincheck".
#include <filesystem>

#include "platform/version.h"

// 1 when a system of this version hands over to the launcher (10.8 or later), else 0.
int CheckOSV(const platform::OsVersion& version);
// The same for the running system.
int CheckOSV();

enum class Entry { handOver, application };

// main's decision: the application runs on a system where CheckOSV gave 0, or when
// the first argument is exactly "noadmincheck"; otherwise the process hands over.
Entry chooseEntry(int argc, char** argv, int osv);

// The launcher next to this executable: <bundle>/Contents/MacOS/KelvarionLauncher.
std::filesystem::path launcherPath();

// Starts the launcher with no arguments, inheriting the environment, and does not wait
// for it: it is started from a short-lived intermediate process, so it is no child of
// this one and leaves nothing to reap. A failure to start it is written to standard
// error. Result 0.
int runScript(const std::filesystem::path& launcher);
int runScript();
