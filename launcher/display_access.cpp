#include "launcher/display_access.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "launcher/child_process.h"

namespace launcher {
namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

const char* const rootGrant = "SI:localuser:root";

// xhost without arguments lists the state of access control, then one entry a line.
bool rootMayAlreadyConnect() {
    std::string listing;
    if (!readProgramOutput({"xhost"}, listing)) return false;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        if (line == rootGrant || line.rfind("access control disabled", 0) == 0) return true;
    }
    return false;
}

}  // namespace

bool isWaylandSession() {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    return isSet("WAYLAND_DISPLAY") || (session && std::strcmp(session, "wayland") == 0);
}

// xhost says on standard output what it changed; that is no line of the launcher's.
bool grantRootDisplayAccess() {
    if (rootMayAlreadyConnect()) return false;
    std::string said;
    return readProgramOutput({"xhost", std::string("+") + rootGrant}, said);
}

void withdrawRootDisplayAccess() { runProgram({"xhost", std::string("-") + rootGrant}, true); }

void nameDefaultXauthority() {
    if (isSet("XAUTHORITY") || !isSet("HOME")) return;
    const std::filesystem::path cookies = std::filesystem::path(std::getenv("HOME")) / ".Xauthority";
    std::error_code ec;
    if (std::filesystem::is_regular_file(cookies, ec)) setenv("XAUTHORITY", cookies.c_str(), 1);
}

}  // namespace launcher
