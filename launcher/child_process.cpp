/*
 * Starts programs with posix_spawnp and waits for them; both the plain run and the one that
 * collects output go through spawn. A successful start leaves a child that must be waited for
 * once, which runProgram and readProgramOutput do themselves and startProgram leaves to its
 * caller.
 */
#include "launcher/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace launcher {

namespace {

// Starts argv with its standard output going to /dev/null (quietOutput), to outputFd
// (>= 0), or where the launcher's goes.
int spawn(const std::vector<std::string>& argv, pid_t& pid, bool quietOutput, int outputFd) {
    if (argv.empty() || argv.front().empty()) return ENOENT;
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quietOutput) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The duplicate does not inherit close-on-exec, so the child keeps its standard output while
    // the pipe's own descriptors close.
    if (outputFd >= 0) posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

}  // namespace

int startProgram(const std::vector<std::string>& argv, pid_t& pid, bool quietOutput) {
    return spawn(argv, pid, quietOutput, -1);
}

int waitForProgram(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal may interrupt the wait; only other errors end it.
        if (errno != EINTR) return -1;
    }
    return status;
}

bool runProgram(const std::vector<std::string>& argv, bool quietOutput) {
    pid_t pid = 0;
    if (startProgram(argv, pid, quietOutput) != 0) return false;
    waitForProgram(pid);
    return true;
}

bool readProgramOutput(const std::vector<std::string>& argv, std::string& output) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    pid_t pid = 0;
    const int rc = spawn(argv, pid, false, fds[1]);
    // While this end stayed open here, read would never report the end of the output.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    // Waited for only after reading to the end: a child blocked on a full pipe would never exit.
    const int status = waitForProgram(pid);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace launcher
