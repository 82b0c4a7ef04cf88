// KelvarionLauncher: checks that the application runs from an installed location,
// asks for administrator rights and starts the main program with them and the marker
// "noadmincheck", stays for the wait, and ends.
//
// Exit status: 0 when the main program was started (or the location test failed and
// the alert was shown), -1 (255) when it could not be started with administrator rights.
#include <string>

#include "launcher/alert.h"
#include "launcher/bundle_location.h"
#include "launcher/display_access.h"
#include "launcher/elevated_start.h"
#include "launcher/launcher_log.h"
#include "launcher/settings.h"

namespace {

const char* const alertHeadline = "Kelvarion";
const char* const alertBody =
    "Sorry, Kelvarion cannot run from this folder: it runs once it is installed. "
    "\r\r"
    "Please install the Kelvarion package, or run it from a folder named Applications, "
    "such as Applications in your home folder.";

}  // namespace

int main() {
    using namespace launcher;
    const Settings settings = settingsFromEnvironment();

    const std::string bundle = bundlePath();
    logLine("app path: " + bundle);
    if (!isInstalledLocation(bundle)) {
        showAlert(settings.alertCommand, alertHeadline, alertBody);
        return 0;
    }

    const std::string mainExecutable = bundle + "/Contents/MacOS/Kelvarion";
    logLine("new app path: " + mainExecutable);
    logLine("App Run Authorization");
    // The elevation command asks for the rights and starts the program in one step, so
    // the path is written before the rights are known.
    logLine("toolchar path: " + mainExecutable);

    const bool wayland = isWaylandSession();
    if (!wayland) nameDefaultXauthority();
    const bool granted = wayland && grantRootDisplayAccess();
    const ElevatedStart start = startElevated(settings.elevateCommand, mainExecutable, settings.waitSeconds, granted);
    if (start.outcome == ElevatedStart::Outcome::notAuthorised)
        logLine("Copy Rights Unsuccessful: " + std::to_string(start.status));
    if (start.outcome != ElevatedStart::Outcome::started) {
        // Without the rights nothing was started: that is a failed start as well.
        logLine("authorization execute failed, giving up: " + std::to_string(static_cast<long>(start.status)) + ".");
        return -1;
    }
    return 0;
}
