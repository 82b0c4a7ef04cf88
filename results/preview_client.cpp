#include "results/preview_client.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The helper is started afresh after this many answers, so that its processor time
// (at most kPreviewCpuSecondsPerRequest each) never reaches kPreviewCpuSecondsPerHelper.
constexpr int kRequestsPerHelper = 100;

// The descriptors of the helper's start in the child: the socket is 3 (and stays), the
// program and the report of a failed start are 4 and 5 until the exec closes them.
constexpr int kProgramFd = 4;
constexpr int kReportFd = 5;

// Everything the child needs, prepared before fork: the window has threads, so between
// fork and exec only async-signal-safe calls are allowed.
struct HelperLaunch {
    std::string program;
    int programFd = -1;
    bool changeUser = false;
    PreviewHelperUser user;
};

// What the child reports when the start fails before the exec: the step and its errno.
enum class StartStep : int { descriptors = 1, limits, rights, exec };
struct StartFailure {
    StartStep step;
    int error;
};

[[noreturn]] void failStart(int reportFd, StartStep step) {
    const StartFailure failure{step, errno};
    [[maybe_unused]] const auto written = write(reportFd, &failure, sizeof failure);
    _exit(127);
}

bool noCapabilities(const __user_cap_data_struct (&sets)[2]) {
    for (const auto& set : sets)
        if (set.effective || set.permitted || set.inheritable) return false;
    return true;
}

// Gives up every right: the bounding set (while the right to do so is still held; a
// process without it has nothing there to use), the ambient set, the identity, and then
// whatever capabilities are left (a uid change does not clear the inheritable set, nor any
// set under SECBIT_KEEP_CAPS). Checked afterwards. Only system calls.
bool giveUpRights(const HelperLaunch& launch) {
    for (unsigned long cap = 0; cap < 64; ++cap)
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno == EINVAL) break;
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    if (launch.changeUser && !platform::becomeUser(launch.user.uid, launch.user.gid, launch.user.groups)) return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[2] = {};
    if (syscall(SYS_capset, &header, sets) != 0) return false;
    if (syscall(SYS_capget, &header, sets) != 0) return false;
    if (!noCapabilities(sets) || geteuid() == 0 || getuid() == 0) {
        errno = EPERM;
        return false;
    }
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

[[noreturn]] void runHelper(const HelperLaunch& launch, int socketFd, int nullFd, int reportFd) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Standard input, output and error lead nowhere; the socket is descriptor 3; every
    // other descriptor of the window (the scanned device, the store, sockets) is closed.
    const int socketCopy = fcntl(socketFd, F_DUPFD_CLOEXEC, 10);
    const int nullCopy = fcntl(nullFd, F_DUPFD_CLOEXEC, 10);
    const int programCopy = fcntl(launch.programFd, F_DUPFD_CLOEXEC, 10);
    const int reportCopy = fcntl(reportFd, F_DUPFD_CLOEXEC, 10);
    if (socketCopy < 0 || nullCopy < 0 || programCopy < 0 || reportCopy < 0)
        failStart(reportFd, StartStep::descriptors);
    if (dup2(nullCopy, 0) < 0 || dup2(nullCopy, 1) < 0 || dup2(nullCopy, 2) < 0 || dup2(socketCopy, 3) < 0 ||
        dup3(programCopy, kProgramFd, O_CLOEXEC) < 0 || dup3(reportCopy, kReportFd, O_CLOEXEC) < 0)
        failStart(reportCopy, StartStep::descriptors);
    syscall(SYS_close_range, kReportFd + 1U, ~0U, 0U);

    // Limits before the rights go: afterwards they can no longer be raised.
    const rlimit noCore{0, 0};
    const rlimit cpu{kPreviewCpuSecondsPerHelper, kPreviewCpuSecondsPerHelper};
    const rlimit space{kPreviewAddressSpace, kPreviewAddressSpace};
    if (setrlimit(RLIMIT_CORE, &noCore) != 0 || setrlimit(RLIMIT_CPU, &cpu) != 0)
        failStart(kReportFd, StartStep::limits);
    if (kPreviewLimitsAddressSpace && setrlimit(RLIMIT_AS, &space) != 0) failStart(kReportFd, StartStep::limits);
    if (!giveUpRights(launch)) failStart(kReportFd, StartStep::rights);
    // No parent-death signal: the kernel sends it when the thread that started the helper
    // ends, and the pages start it from a decoding thread of their own. The helper ends
    // by itself when the window's end of the socket closes.
    if (chdir("/") != 0) failStart(kReportFd, StartStep::exec);

    char* const argv[] = {const_cast<char*>(launch.program.c_str()), nullptr};
    char* const envp[] = {nullptr};
    // Through the descriptor opened before the rights went: the folder of the bundle need
    // not be open to the helper's user.
    fexecve(kProgramFd, argv, envp);
    failStart(kReportFd, StartStep::exec);
}

std::optional<passwd> userNamed(const char* name, std::vector<char>& buffer) {
    passwd entry{};
    passwd* found = nullptr;
    buffer.resize(16384);
    while (getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
    if (!found) return std::nullopt;
    return entry;
}

std::optional<gid_t> groupNamed(const char* name) {
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    while (getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
    if (!found) return std::nullopt;
    return found->gr_gid;
}

std::string startProblem(const StartFailure& failure, const std::string& program, const PreviewHelperUser& user) {
    const std::string reason = std::strerror(failure.error);
    switch (failure.step) {
        case StartStep::rights:
            return "the preview helper cannot give up the rights of this program to run as " + user.name + " (uid " +
                   std::to_string(user.uid) + "): " + reason;
        case StartStep::limits: return "the preview helper's limits cannot be set: " + reason;
        case StartStep::descriptors:
        case StartStep::exec: break;
    }
    return "cannot start the preview helper " + program + ": " + reason;
}

bool unaskedInput(int socketFd) {
    pollfd ready{socketFd, POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0;
}

}  // namespace

std::optional<PreviewHelperUser> previewHelperUser(const platform::InvokingUser& invoking, const char* fallbackName,
                                                   std::string& problem) {
    if (invoking.uid != 0)
        return PreviewHelperUser{invoking.uid, invoking.gid, platform::groupsOf(invoking), invoking.name};
    std::vector<char> buffer;
    const auto fallback = userNamed(fallbackName, buffer);
    if (!fallback) {
        problem = std::string("the user database has no user ") + fallbackName + " to run the preview helper as";
        return std::nullopt;
    }
    if (fallback->pw_uid == 0) {
        problem = std::string("the user ") + fallbackName + " is root here: the preview helper never runs as root";
        return std::nullopt;
    }
    return PreviewHelperUser{fallback->pw_uid, groupNamed("nogroup").value_or(fallback->pw_gid), {}, fallbackName};
}

std::filesystem::path previewHelperBeside(const std::filesystem::path& resources) {
    return resources.parent_path() / "MacOS" / "KelvarionPreview";
}

PreviewClient::PreviewClient(std::filesystem::path program, platform::Diagnostics& diagnostics,
                             const std::atomic<bool>* stopped)
    : program(std::move(program)), diagnostics(diagnostics), stopped(stopped) {}

PreviewClient::~PreviewClient() {
    std::lock_guard guard(lock);
    stopHelper();
}

void PreviewClient::interrupt() {
    std::lock_guard killGuard(killLock);
    if (answering <= 0) return;
    kill(answering, SIGKILL);
    cutShort = true;
}

pid_t PreviewClient::helperPid() const {
    std::lock_guard guard(lock);
    return pid;
}

bool PreviewClient::startHelper() {
    std::string problem;
    if (launchHelper(problem)) return true;
    // Every file shows the placeholder; the reason is told once.
    if (!toldStartProblem) diagnostics.log("no previews: " + problem);
    toldStartProblem = true;
    return false;
}

bool PreviewClient::launchHelper(std::string& problem) {
    HelperLaunch launch;
    launch.program = program.string();
    const auto user = previewHelperUser(platform::invokingUser(), kPreviewFallbackUser, problem);
    if (!user) return false;
    launch.user = *user;
    launch.changeUser = user->uid != geteuid() || user->uid != getuid();

    launch.programFd = open(launch.program.c_str(), O_PATH | O_CLOEXEC);
    if (launch.programFd < 0) {
        problem = startProblem({StartStep::exec, errno}, launch.program, launch.user);
        return false;
    }
    int ends[2] = {-1, -1}, report[2] = {-1, -1};
    const int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    const bool ready =
        nullFd >= 0 && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0 && pipe2(report, O_CLOEXEC) == 0;
    const pid_t child = ready ? fork() : -1;
    if (child == 0) runHelper(launch, ends[1], nullFd, report[1]);
    const int startError = errno;
    for (const int fd : {launch.programFd, nullFd, ends[1], report[1]})
        if (fd >= 0) close(fd);
    StartFailure failure{StartStep::descriptors, startError};
    if (child > 0) {
        // Nothing to read (the exec closed the report's end) means the helper runs.
        ssize_t got;
        while ((got = read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {}
        if (got == 0) {
            close(report[0]);
            pid = child;
            socketFd = ends[0];
            served = 0;
            return true;
        }
        if (got != static_cast<ssize_t>(sizeof failure)) failure = {StartStep::exec, ECHILD};
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
    }
    for (const int fd : {ends[0], report[0]})
        if (fd >= 0) close(fd);
    problem = startProblem(failure, launch.program, launch.user);
    return false;
}

void PreviewClient::stopHelper() {
    if (pid < 0) return;
    close(socketFd);
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    pid = -1;
    socketFd = -1;
}

PreviewAnswer PreviewClient::preview(int fileFd, int width, int height) {
    PreviewAnswer answer;
    if (width < 1 || height < 1 || width > kPreviewMaxSide || height > kPreviewMaxSide || fileFd < 0) return answer;

    std::lock_guard guard(lock);
    // A helper that answered out of turn has gone wrong, not this file: the file is asked
    // of a new helper, once, so that the fault costs no file but the one it met.
    for (int attempt = 1;; ++attempt) {
        const Outcome outcome = ask(fileFd, width, height, answer);
        if (outcome == Outcome::answered) return answer;
        if (outcome != Outcome::outOfTurn || attempt == 2) return {};
    }
}

PreviewClient::Outcome PreviewClient::ask(int fileFd, int width, int height, PreviewAnswer& answer) {
    const PreviewRequest request{width, height, ++requests};
    // Something to read before the request is sent is an answer nobody asked for (or the
    // helper's end): that helper is not asked again.
    if (pid >= 0 && (served >= kRequestsPerHelper || unaskedInput(socketFd))) stopHelper();
    if (pid < 0 && !startHelper()) return Outcome::failed;
    const auto deadline = std::chrono::steady_clock::now() + kPreviewTimeout;
    {
        // Under killLock: a stop set before interrupt() either sees this request under
        // way or is seen here.
        std::lock_guard killGuard(killLock);
        if (stopped && *stopped) return Outcome::failed;
        answering = pid;
        cutShort = false;
    }
    const bool answered =
        writePreviewRequest(socketFd, request, fileFd) && readPreviewAnswer(socketFd, request, answer, deadline);
    bool interrupted = false;
    {
        std::lock_guard killGuard(killLock);
        answering = -1;
        interrupted = cutShort;
    }
    if (answered) {
        ++served;
        return Outcome::answered;
    }
    // Crashed, killed by a limit, too slow or talking nonsense: this file gets no picture,
    // unless the helper is alive and in time, and so answered something else.
    const bool talking = !interrupted && std::chrono::steady_clock::now() < deadline && helperRuns();
    stopHelper();
    return talking ? Outcome::outOfTurn : Outcome::failed;
}

bool PreviewClient::helperRuns() const {
    // WNOWAIT: an ended helper stays to be reaped by stopHelper, so its pid is not reused.
    siginfo_t ended{};
    return waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == 0;
}
