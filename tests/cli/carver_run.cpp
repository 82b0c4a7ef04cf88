/*
 * Starts the carver or a system tool as a child process and gathers what it writes and how it
 * ends. Standard output comes through a pipe and piles up in out as it is read, while the carver's
 * standard error goes to a temporary file that is read once the child is gone. waitForLines can be
 * called before finish, which reads on from where the last call stopped and reaps the child. The
 * destructor kills a child that was not finished.
 */
#include "carver_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Empty fields are kept, also at the end of a line, so that columns stay in place: "a\t\tb" gives
// "a", "", "b", and an empty line gives one empty field.
std::vector<std::vector<std::string>> outputRows(const std::string& out) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        rows.push_back(std::move(fields));
    }
    return rows;
}

CarverProcess::CarverProcess(const std::vector<std::string>& args, std::optional<std::uint64_t> fileSizeLimit,
                             bool closedOutput) {
    char errTemplate[] = "/tmp/cli_tests_stderr.XXXXXX";
    const int errFd = mkstemp(errTemplate);
    if (errFd < 0) throw std::runtime_error("mkstemp failed");
    errPath = errTemplate;
    int pipeFds[2];
    // Close-on-exec keeps both original ends out of the carver; the copy dup2 makes below stays
    // open. A reading end left in the child would keep the pipe from breaking under closedOutput.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    std::vector<std::string> argv{KELVARION_CARVE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cArgs;
    // Points into argv's own strings, so argv must stay unchanged until the exec.
    for (std::string& a : argv) cArgs.push_back(a.data());
    cArgs.push_back(nullptr);

    pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        if (fileSizeLimit) {
            // As a shell's ulimit -f leaves it: the default action of SIGXFSZ kills the
            // process at a write past the limit, unless the carver ignores the signal itself.
            std::signal(SIGXFSZ, SIG_DFL);
            const rlimit limit{*fileSizeLimit, *fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(cArgs[0], cArgs.data());
        // Reached only when execv failed. _exit skips the exit handlers and stdio buffers copied
        // from the test program.
        _exit(127);
    }
    // While the parent held a writing end, read would never report the end of the output.
    close(pipeFds[1]);
    close(errFd);
    outFd = pipeFds[0];
    if (pid < 0) throw std::runtime_error("fork failed");
    if (closedOutput) {
        close(outFd);
        outFd = -1;
    }
}

CarverProcess::~CarverProcess() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (outFd >= 0) close(outFd);
    if (!errPath.empty()) unlink(errPath.c_str());
}

bool CarverProcess::readSome() {
    if (outFd < 0) return false;
    char buffer[4096];
    const ssize_t n = read(outFd, buffer, sizeof buffer);
    if (n <= 0) return false;
    out.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool CarverProcess::waitForLines(std::size_t count) {
    // Only newlines count, so a last line still being written does not. What was read past the
    // count stays in out for finish.
    while (static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) < count)
        if (!readSome()) return false;
    return true;
}

void CarverProcess::signal(int number) { kill(pid, number); }

CarverResult CarverProcess::finish() {
    // Drained before the wait: a child with more output than the pipe holds would block, and
    // waitpid with it.
    while (readSome()) {}
    CarverResult result;
    int status = 0;
    waitpid(pid, &status, 0);
    // Tells the destructor that nothing is left to kill.
    pid = -1;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = out;
    std::ifstream err(errPath);
    result.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    return result;
}

CarverResult runCarver(const std::vector<std::string>& args) { return CarverProcess(args).finish(); }

std::optional<std::string> runTool(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<std::string> copy = argv;
    std::vector<char*> cArgs;
    for (std::string& a : copy) cArgs.push_back(a.data());
    cArgs.push_back(nullptr);
    pid_t child = -1;
    const int failed = posix_spawnp(&child, cArgs[0], &actions, nullptr, cArgs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    // Skipped when the spawn failed, as there is no child to read from.
    for (ssize_t n; !failed && (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    close(pipeFds[0]);
    if (failed) return std::nullopt;
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}
