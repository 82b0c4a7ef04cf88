#pragma once
// Hands a web address or a folder to the desktop (default browser, file viewer).
// When the program runs elevated, the opener runs in the invoking user's name and
// session: a browser must not run as root.
#include <string>
#include <vector>

namespace platform {

// Starts the desktop-open command with urlOrPath as its one last argument, by argv
// (no shell), detached: the call does not wait for it and leaves no child behind.
// Refuses an empty argument and one starting with "-" (it would be read as an option).
// Returns true when the command was started, false when it was refused or could not
// be started.
bool openInDesktop(const std::string& urlOrPath);

// As openInDesktop, and tells how the command ended, for xdg-open that finds nothing to
// open the page with says so only by its exit status. Returns a descriptor (close-on-exec;
// the caller closes it) that becomes readable once the command has ended, or -1 when it was
// refused or could not be started. The command is still not the caller's child: a process
// of its own waits for it.
int startInDesktop(const std::string& urlOrPath);
// Once startInDesktop's descriptor is readable: whether the command ended in failure (an
// exit status other than 0, or a signal). False when that could not be told.
bool desktopOpenerFailed(int endFd);

// The command that openInDesktop runs, before its argument: {"xdg-open"} by default.
// A program name without "/" is looked up in PATH. Tests put a recorder here.
void setDesktopOpenCommand(std::vector<std::string> argvPrefix);
std::vector<std::string> desktopOpenCommand();

}  // namespace platform
