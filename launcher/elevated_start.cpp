/*
 * Forks a watcher that runs the elevation command and sends one report back through a pipe, while
 * the launcher reads that pipe until its deadline. Withdrawing the display grant passes to the
 * watcher with the fork; where the pipe or the fork fails, failedWith does it instead. A report in
 * time separates a failed start or a refusal from a start; silence until the deadline counts as
 * started.
 */
#include "launcher/elevated_start.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "launcher/child_process.h"
#include "launcher/display_access.h"

namespace launcher {
namespace {

using Clock = std::chrono::steady_clock;

// What the watcher tells the launcher, once, through a pipe.
struct Report {
    enum Kind : int { startFailed, ended };
    int kind = ended;
    int value = 0;  // startFailed: errno value; ended: the command's wait status
};

[[noreturn]] void watch(int reportFd, const std::vector<std::string>& argv, bool withdrawGrant) {
    pid_t pid = 0;
    const int rc = startProgram(argv, pid);
    // The launcher may have ended when the report is written. Ignored only after the
    // start, so that the program keeps the default disposition.
    signal(SIGPIPE, SIG_IGN);
    Report report;
    if (rc != 0)
        report = {Report::startFailed, rc};
    else
        report = {Report::ended, waitForProgram(pid)};
    // Comes before the write, so a launcher that has the report finds the grant already withdrawn.
    if (withdrawGrant) withdrawRootDisplayAccess();
    [[maybe_unused]] const ssize_t written = write(reportFd, &report, sizeof report);
    _exit(0);
}

// True when a whole report arrived before the deadline.
bool readReport(int fd, Clock::time_point deadline, Report& report) {
    for (;;) {
        // Rounded up: 0.4 ms left becomes 1, not 0, so the loop does not give up before the
        // deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd watched{fd, POLLIN, 0};
        // Each poll lasts at most a minute, which keeps the value within int; a longer wait just
        // goes round again.
        const int ready = poll(&watched, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        const ssize_t got = read(fd, &report, sizeof report);
        if (got < 0 && errno == EINTR) continue;
        // End of file reads 0 bytes, so a watcher that died without reporting yields false.
        return got == static_cast<ssize_t>(sizeof report);
    }
}

ElevatedStart failedWith(int error, bool withdrawGrant) {
    if (withdrawGrant) withdrawRootDisplayAccess();
    return {ElevatedStart::Outcome::failed, error};
}

}  // namespace

ElevatedStart startElevated(const std::string& elevateCommand, const std::string& mainExecutable, double waitSeconds,
                            bool withdrawGrant) {
    const std::vector<std::string> argv = {elevateCommand, mainExecutable, "noadmincheck"};
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(waitSeconds));

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return failedWith(errno, withdrawGrant);
    const pid_t watcher = fork();
    if (watcher < 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        close(fds[0]);
        close(fds[1]);
        return failedWith(error, withdrawGrant);
    }
    if (watcher == 0) {
        close(fds[0]);
        watch(fds[1], argv, withdrawGrant);
    }
    // With this copy of the write end open, the watcher's death would never show as end of file.
    close(fds[1]);

    Report report;
    const bool reported = readReport(fds[0], deadline, report);
    close(fds[0]);
    if (reported) {
        waitForProgram(watcher);  // it has nothing left to do
        if (report.kind == Report::startFailed) return {ElevatedStart::Outcome::failed, report.value};
        const int status = report.value;
        if (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127))
            return {ElevatedStart::Outcome::notAuthorised, WEXITSTATUS(status)};
    }
    // Also reached when the command ended early with another status: exit 1 after three seconds
    // still waits out the deadline and returns started.
    std::this_thread::sleep_until(deadline);
    return {};
}

}  // namespace launcher
