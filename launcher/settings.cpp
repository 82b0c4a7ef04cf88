#include "launcher/settings.h"

#include <cmath>
#include <cstdlib>

namespace launcher {
namespace {

const char* nonEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace

Settings settingsFromEnvironment() {
    Settings settings;
    if (const char* command = nonEmpty("KELVARION_ELEVATE_COMMAND")) settings.elevateCommand = command;
    if (const char* wait = nonEmpty("KELVARION_LAUNCHER_WAIT")) {
        char* end = nullptr;
        const double seconds = std::strtod(wait, &end);
        // A value that is not a plain number of seconds (up to an hour) keeps the default.
        if (*end == '\0' && std::isfinite(seconds) && seconds >= 0 && seconds <= 3600) settings.waitSeconds = seconds;
    }
    if (const char* alert = nonEmpty("KELVARION_ALERT_COMMAND")) settings.alertCommand = alert;
    return settings;
}

}  // namespace launcher
