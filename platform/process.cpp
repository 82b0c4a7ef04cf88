/*
 * Spawns a program with its standard output on a pipe, reads the pipe to its end and then collects
 * the exit status. Reading comes first because a child facing a full pipe would block and never
 * exit. Each early return leaves the result's flags showing how far the run got.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

extern char** environ;

namespace platform {

ProcessOutput runProgram(const std::vector<std::string>& argv) {
    ProcessOutput result;
    if (argv.empty()) return result;

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the child's standard output only.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);

    std::vector<char*> args;
    // The pointers lead into argv's own strings, which stay alive throughout the call.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawnp returns its error number instead of setting errno.
    int spawnError = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent kept its write end open, read() would never report the end of output.
    close(pipeFds[1]);
    if (spawnError != 0) {
        close(pipeFds[0]);
        return result;
    }
    result.started = true;

    char buffer[65536];
    for (;;) {
        ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) {
            result.output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipeFds[0]);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // The status is unknown here, so exitedNormally stays false and succeeded() with it.
        if (errno != EINTR) return result;
    }
    if (WIFEXITED(status)) {
        result.exitedNormally = true;
        result.exitStatus = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace platform
