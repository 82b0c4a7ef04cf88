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

// The command that openInDesktop runs, before its argument: {"xdg-open"} by default.
// A program name without "/" is looked up in PATH. Tests put a recorder here.
void setDesktopOpenCommand(std::vector<std::string> argvPrefix);
std::vector<std::string> desktopOpenCommand();

}  // namespace platform
