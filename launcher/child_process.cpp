#include "launcher/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace launcher {

int startProgram(const std::vector<std::string>& argv, pid_t& pid, bool quietOutput) {
    if (argv.empty() || argv.front().empty()) return ENOENT;
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quietOutput) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

int waitForProgram(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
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

}  // namespace launcher
