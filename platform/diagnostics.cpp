/*
 * Writes messages to the C streams through two implementations, which differ in where plain output
 * goes and whether a log line also reaches syslog. Both take the same lock for a whole message and
 * build log lines with the same formatter. The accessors return function-local statics, so each
 * object is built on first use.
 */
#include "platform/diagnostics.h"

#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace platform {
namespace {

// One lock for all channels: lines from the scan thread and the main thread never interleave.
std::mutex& channelLock() {
    static std::mutex lock;
    return lock;
}

// Callers hold channelLock(). The flush sends each message out at once, so none waits in the
// stream's buffer.
void writeTo(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// "YYYY-MM-DD HH:MM:SS.mmm Kelvarion[pid] message\n"
std::string logLine(std::string_view message) {
    timeval now{};
    gettimeofday(&now, nullptr);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char prefix[96];
    // Whole milliseconds, padded to three digits: 45678 microseconds print as ".045".
    std::snprintf(prefix, sizeof prefix, "%s.%03d Kelvarion[%d] ", stamp, static_cast<int>(now.tv_usec / 1000),
                  static_cast<int>(getpid()));
    std::string line = prefix;
    line.append(message);
    line.push_back('\n');
    return line;
}

class SystemDiagnostics : public Diagnostics {
public:
    SystemDiagnostics() { openlog("Kelvarion", LOG_PID, LOG_USER); }
    void out(std::string_view text) override {
        std::lock_guard guard(channelLock());
        writeTo(stdout, text);
    }
    void err(std::string_view text) override {
        std::lock_guard guard(channelLock());
        writeTo(stderr, text);
    }
    void log(std::string_view line) override {
        // syslog needs a NUL-terminated string, which a string_view does not promise.
        const std::string message(line);
        std::lock_guard guard(channelLock());
        writeTo(stderr, logLine(message));
        // The fixed "%s" format keeps percent signs in the message from being read as directives.
        syslog(LOG_NOTICE, "%s", message.c_str());
    }
};

class StderrDiagnostics : public Diagnostics {
public:
    void out(std::string_view text) override {
        std::lock_guard guard(channelLock());
        writeTo(stderr, text);
    }
    // Takes no lock here: out() does, and locking a std::mutex twice in one thread is undefined.
    void err(std::string_view text) override { out(text); }
    void log(std::string_view line) override {
        std::lock_guard guard(channelLock());
        writeTo(stderr, logLine(line));
    }
};

}  // namespace

Diagnostics& systemDiagnostics() {
    static SystemDiagnostics diagnostics;
    return diagnostics;
}

Diagnostics& stderrDiagnostics() {
    static StderrDiagnostics diagnostics;
    return diagnostics;
}

}  // namespace platform
