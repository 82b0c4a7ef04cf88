#include "launcher/launcher_log.h"

#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace launcher {

void logLine(std::string_view message) {
    static const bool opened = (openlog("KelvarionLauncher", LOG_PID, LOG_USER), true);
    (void)opened;

    timeval now{};
    gettimeofday(&now, nullptr);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char prefix[96];
    std::snprintf(prefix, sizeof prefix, "%s.%03d KelvarionLauncher[%d] ", stamp, static_cast<int>(now.tv_usec / 1000),
                  static_cast<int>(getpid()));

    std::string line(message);
    // One write per line, so that lines of other processes on the same stream do not cut into it.
    const std::string whole = prefix + line + '\n';
    std::fwrite(whole.data(), 1, whole.size(), stderr);
    std::fflush(stderr);
    // The message is an argument, never the format: paths may hold '%'.
    syslog(LOG_NOTICE, "%s", line.c_str());
}

}  // namespace launcher
