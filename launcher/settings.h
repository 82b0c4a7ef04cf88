#pragma once
// The launcher's settings, read from its environment. The launcher runs as the user,
// before any elevation, so a setting can only change the user's own request; pkexec
// cleans the environment of what it starts.
#include <string>

namespace launcher {

struct Settings {
    // KELVARION_ELEVATE_COMMAND: the program that asks for administrator rights and
    // starts the main executable with them; run as  <command> <main executable> noadmincheck.
    // Looked up in PATH when it holds no '/'. One program name, not a command line.
    std::string elevateCommand = "pkexec";
    // KELVARION_LAUNCHER_WAIT: seconds the launcher stays after starting the main program.
    double waitSeconds = 20.0;
    // KELVARION_ALERT_COMMAND: a program run as  <command> <headline> <body>  instead of
    // the desktop's dialog. Empty: the desktop's dialog.
    std::string alertCommand;
};

Settings settingsFromEnvironment();

}  // namespace launcher
