#include "launcher/xwayland_grant.h"

#include <cstdlib>
#include <cstring>

#include "launcher/child_process.h"

namespace launcher {

bool isWaylandSession() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* session = std::getenv("XDG_SESSION_TYPE");
    return (display && *display) || (session && std::strcmp(session, "wayland") == 0);
}

// xhost says on standard output what it changed; that is no line of the launcher's.
void grantRootDisplayAccess() { runProgram({"xhost", "+SI:localuser:root"}, true); }

void withdrawRootDisplayAccess() { runProgram({"xhost", "-SI:localuser:root"}, true); }

}  // namespace launcher
