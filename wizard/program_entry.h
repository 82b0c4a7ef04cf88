#pragma once
// The main program's entry: either this process runs the application, or it hands
// over to the launcher, which starts the program again with administrator rights and
// the marker argument "noadmincheck".
#include <filesystem>
#include <optional>
#include <string>

// The check of the system the program entry is named for: 1, since every system this runs
// on is one where the window hands over to the launcher.
int CheckOSV();

enum class Entry { handOver, application };

// main's decision: the application runs when the first argument is exactly "noadmincheck";
// otherwise the process hands over.
Entry chooseEntry(int argc, char** argv);

// Run elevated (platform::invokingUser().elevated), the window takes nothing from the user
// that could make root run the user's code: main calls this before Qt starts. It refuses
// every argument but the marker (the refusal on standard error, result 2), clears the
// environment as clearElevatedEnvironment does, and leaves Qt the program name alone
// (argc 1). Nothing when the window may start; nothing is changed when it is not elevated.
std::optional<int> prepareElevatedStart(int& argc, char** argv);

// The refusal of the arguments of an elevated window: the problem's text naming the first
// argument after the marker, or nothing when the marker is the only one.
std::optional<std::string> elevatedArgumentsProblem(int argc, char** argv);

// Removes from the environment what makes Qt or the libraries under it (glibc, fontconfig,
// the X, GL and GTK libraries) load code or read files in place of the system's: plugin and
// module paths and choices, the loader's variables, the user's XDG folders, their session
// bus and session manager, TMPDIR, a TZ that names a file. PATH becomes the system's and
// HOME the effective user's home (rootHome), as pkexec sets them. DISPLAY and XAUTHORITY,
// which the window needs, stay, as do names that only choose among the system's own
// plugins (QT_QPA_PLATFORM) and settings without files (LANG, QT_SCALE_FACTOR).
void clearElevatedEnvironment(const std::filesystem::path& rootHome);

// The launcher next to this executable: <bundle>/Contents/MacOS/KelvarionLauncher.
std::filesystem::path launcherPath();

// Starts the launcher with no arguments, inheriting the environment, and does not wait
// for it: it is started from a short-lived intermediate process, so it is no child of
// this one and leaves nothing to reap. A failure to start it is written to standard
// error. Result 0.
int runScript(const std::filesystem::path& launcher);
int runScript();
