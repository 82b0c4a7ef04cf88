#pragma once
// pkexec keeps DISPLAY and XAUTHORITY for the program it starts, but never
// WAYLAND_DISPLAY: on a Wayland session the elevated window opens through XWayland,
// which lets root in only with a grant from the user.
namespace launcher {

// WAYLAND_DISPLAY is set or XDG_SESSION_TYPE is "wayland".
bool isWaylandSession();

// xhost +SI:localuser:root  /  xhost -SI:localuser:root
void grantRootDisplayAccess();
void withdrawRootDisplayAccess();

}  // namespace launcher
