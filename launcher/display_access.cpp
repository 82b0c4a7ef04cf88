#include "launcher/display_access.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "launcher/child_process.h"

namespace launcher {
namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

bool isWaylandSession() {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    return isSet("WAYLAND_DISPLAY") || (session && std::strcmp(session, "wayland") == 0);
}

// xhost says on standard output what it changed; that is no line of the launcher's.
void grantRootDisplayAccess() { runProgram({"xhost", "+SI:localuser:root"}, true); }

void withdrawRootDisplayAccess() { runProgram({"xhost", "-SI:localuser:root"}, true); }

void nameDefaultXauthority() {
    if (isSet("XAUTHORITY") || !isSet("HOME")) return;
    const std::filesystem::path cookies = std::filesystem::path(std::getenv("HOME")) / ".Xauthority";
    std::error_code ec;
    if (std::filesystem::is_regular_file(cookies, ec)) setenv("XAUTHORITY", cookies.c_str(), 1);
}

}  // namespace launcher
