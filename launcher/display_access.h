#pragma once
// Letting the elevated window onto the user's display. pkexec keeps DISPLAY and
// XAUTHORITY for the program it starts (the action allows a GUI), but never
// WAYLAND_DISPLAY: on a Wayland session the window opens through XWayland, which lets
// root in only with a grant from the user.
namespace launcher {

// WAYLAND_DISPLAY is set or XDG_SESSION_TYPE is "wayland".
bool isWaylandSession();

// Runs  xhost +SI:localuser:root  unless xhost already lets root in (the grant is listed
// or access control is off). True when it made the grant, which is then the launcher's
// to withdraw; a grant the user had stays.
bool grantRootDisplayAccess();
// xhost -SI:localuser:root
void withdrawRootDisplayAccess();

// On X11 the user's cookie file is named by XAUTHORITY; where the session leaves it
// unset (the default ~/.Xauthority), sets it, so that pkexec hands it on and root does
// not look in its own home.
void nameDefaultXauthority();

}  // namespace launcher
