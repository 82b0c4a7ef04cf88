#include "platform/desktop_open.h"

#include "platform/invoking_user.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string_view>

extern char** environ;

namespace platform {

namespace {

std::vector<std::string>& command() {
    static std::vector<std::string> argvPrefix{"xdg-open"};
    return argvPrefix;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

using Environment = std::map<std::string, std::string>;

Environment currentEnvironment() {
    Environment env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        const auto eq = text.find('=');
        if (eq != std::string_view::npos) env.emplace(text.substr(0, eq), text.substr(eq + 1));
    }
    return env;
}

// The opener's environment in the invoking user's session: pkexec hands the program a
// reduced environment with root's identity, so the user's own values are put back.
void adoptUserSession(Environment& env, const InvokingUser& user) {
    env["HOME"] = user.home.string();
    env["USER"] = user.name;
    env["LOGNAME"] = user.name;
    const std::string runtimeDir = "/run/user/" + std::to_string(user.uid);
    if (exists(runtimeDir)) {
        env["XDG_RUNTIME_DIR"] = runtimeDir;
        if (!env.count("DBUS_SESSION_BUS_ADDRESS") && exists(runtimeDir + "/bus"))
            env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + runtimeDir + "/bus";
        if (!env.count("WAYLAND_DISPLAY") && exists(runtimeDir + "/wayland-0")) env["WAYLAND_DISPLAY"] = "wayland-0";
    }
    const std::string xauthority = (user.home / ".Xauthority").string();
    if (!env.count("XAUTHORITY") && exists(xauthority)) env["XAUTHORITY"] = xauthority;
}

// The executable for a program name; a name without "/" is searched in PATH.
std::string resolveProgram(const std::string& name, const Environment& env) {
    if (name.find('/') != std::string::npos) return name;
    const auto path = env.find("PATH");
    // Not a conditional expression: its common type would be a temporary std::string.
    std::string_view dirs = "/usr/local/bin:/usr/bin:/bin";
    if (path != env.end()) dirs = path->second;
    while (true) {
        const auto colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) return {};
        dirs.remove_prefix(colon + 1);
    }
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Everything the child needs, prepared before fork: between fork and exec only
// async-signal-safe calls are allowed (the window program has threads).
struct Launch {
    std::string program;
    std::vector<std::string> argv;
    std::vector<std::string> envp;
    bool dropToUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::string workingDir = "/";
};

[[noreturn]] void failChild(int statusFd) {
    const int error = errno;
    [[maybe_unused]] auto written = ::write(statusFd, &error, sizeof error);
    _exit(127);
}

// Runs in the grandchild: becomes the user if needed, then execs. Reports errno on failure.
[[noreturn]] void execLaunch(const Launch& launch, char* const* argv, char* const* envp, int statusFd) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // No descriptor of ours (the scanned device, sockets) may reach the opened program.
    syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    if (launch.dropToUser) {
        if (!becomeUser(launch.uid, launch.gid, launch.groups)) failChild(statusFd);
    }
    if (chdir(launch.workingDir.c_str()) != 0 && chdir("/") != 0) failChild(statusFd);
    execve(launch.program.c_str(), argv, envp);
    failChild(statusFd);
}

// Every signal at its default action, as in a new session's programs: the process that
// waits for the opener runs none of the program's handlers (one of the window's would write
// into the window's own pipe) and can wait for its child; the opener inherits none of the
// program's ignored signals.
void defaultSignals() {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (int number = 1; number < NSIG; ++number)
        if (number != SIGKILL && number != SIGSTOP) sigaction(number, &standard, nullptr);
}

// Starts the opener; the descriptor on which its end is told, or -1 when it did not start.
int start(Launch& launch) {
    auto argv = pointers(launch.argv);
    auto envp = pointers(launch.envp);
    int status[2], ended[2];
    if (pipe2(status, O_CLOEXEC) != 0) return -1;
    if (pipe2(ended, O_CLOEXEC) != 0) {
        close(status[0]);
        close(status[1]);
        return -1;
    }
    const pid_t middle = fork();
    if (middle < 0) {
        for (int fd : {status[0], status[1], ended[0], ended[1]}) close(fd);
        return -1;
    }
    if (middle == 0) {
        // The middle child leaves the session and exits at once, so that the process that
        // waits for the opener is adopted by init and never becomes our zombie.
        close(status[0]);
        close(ended[0]);
        setsid();
        defaultSignals();
        const pid_t waiter = fork();
        if (waiter < 0) failChild(status[1]);
        if (waiter == 0) {
            const pid_t opener = fork();
            if (opener < 0) failChild(status[1]);
            if (opener == 0) execLaunch(launch, argv.data(), envp.data(), status[1]);
            close(status[1]);
            int openerStatus = 0;
            pid_t waited;
            while ((waited = waitpid(opener, &openerStatus, 0)) < 0 && errno == EINTR) {}
            // A caller that does not watch has closed its end already.
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigaction(SIGPIPE, &ignore, nullptr);
            if (waited == opener) {
                [[maybe_unused]] auto written = write(ended[1], &openerStatus, sizeof openerStatus);
            }
            _exit(0);
        }
        _exit(0);
    }
    close(status[1]);
    close(ended[1]);
    int middleStatus = 0;
    while (waitpid(middle, &middleStatus, 0) < 0 && errno == EINTR) {}
    // The write end closes at the exec (close-on-exec): end of file means started.
    int childError = 0;
    ssize_t got;
    while ((got = read(status[0], &childError, sizeof childError)) < 0 && errno == EINTR) {}
    close(status[0]);
    if (got == 0 && WIFEXITED(middleStatus) && WEXITSTATUS(middleStatus) == 0) return ended[0];
    close(ended[0]);
    return -1;
}

}  // namespace

void setDesktopOpenCommand(std::vector<std::string> argvPrefix) { command() = std::move(argvPrefix); }

std::vector<std::string> desktopOpenCommand() { return command(); }

bool openInDesktop(const std::string& urlOrPath) {
    const int ended = startInDesktop(urlOrPath);
    if (ended < 0) return false;
    close(ended);
    return true;
}

bool desktopOpenerFailed(int endFd) {
    int status = 0;
    ssize_t got;
    while ((got = read(endFd, &status, sizeof status)) < 0 && errno == EINTR) {}
    return got == static_cast<ssize_t>(sizeof status) && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

int startInDesktop(const std::string& urlOrPath) {
    if (urlOrPath.empty() || urlOrPath.front() == '-') return -1;
    if (command().empty()) return -1;

    const InvokingUser user = invokingUser();
    Environment env = currentEnvironment();
    Launch launch;
    launch.dropToUser = user.elevated && user.uid != geteuid();
    if (launch.dropToUser) {
        adoptUserSession(env, user);
        launch.uid = user.uid;
        launch.gid = user.gid;
        launch.groups = groupsOf(user);
        launch.workingDir = user.home.string();
    }
    launch.program = resolveProgram(command().front(), env);
    if (launch.program.empty()) return -1;
    launch.argv = command();
    launch.argv.push_back(urlOrPath);
    for (const auto& [key, value] : env) launch.envp.push_back(key + "=" + value);
    return start(launch);
}

}  // namespace platform
