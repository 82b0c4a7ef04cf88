#include "results/preview_client.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/invoking_user.h"

namespace {

// The helper is started afresh after this many answers, so that its processor time
// (at most kPreviewCpuSecondsPerRequest each) never reaches kPreviewCpuSecondsPerHelper.
constexpr int kRequestsPerHelper = 100;

// Everything the child needs, prepared before fork: the window has threads, so between
// fork and exec only async-signal-safe calls are allowed.
struct HelperLaunch {
    std::string program;
    bool dropToUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

[[noreturn]] void runHelper(const HelperLaunch& launch, int socketFd, int nullFd) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Standard input, output and error lead nowhere; the socket is descriptor 3; every
    // other descriptor of the window (the scanned device, the store, sockets) is closed.
    const int socketCopy = fcntl(socketFd, F_DUPFD_CLOEXEC, 10);
    const int nullCopy = fcntl(nullFd, F_DUPFD_CLOEXEC, 10);
    if (socketCopy < 0 || nullCopy < 0) _exit(127);
    if (dup2(nullCopy, 0) < 0 || dup2(nullCopy, 1) < 0 || dup2(nullCopy, 2) < 0 || dup2(socketCopy, 3) < 0) _exit(127);
    syscall(SYS_close_range, 4U, ~0U, 0U);

    // Limits before the identity changes: afterwards they can no longer be raised.
    const rlimit noCore{0, 0};
    const rlimit cpu{kPreviewCpuSecondsPerHelper, kPreviewCpuSecondsPerHelper};
    const rlimit space{kPreviewAddressSpace, kPreviewAddressSpace};
    if (setrlimit(RLIMIT_CORE, &noCore) != 0 || setrlimit(RLIMIT_CPU, &cpu) != 0) _exit(127);
    if (kPreviewLimitsAddressSpace && setrlimit(RLIMIT_AS, &space) != 0) _exit(127);
    if (launch.dropToUser && !platform::becomeUser(launch.uid, launch.gid, launch.groups)) _exit(127);
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(127);
    // No parent-death signal: the kernel sends it when the thread that started the helper
    // ends, and the pages start it from a decoding thread of their own. The helper ends
    // by itself when the window's end of the socket closes.
    if (chdir("/") != 0) _exit(127);

    char* const argv[] = {const_cast<char*>(launch.program.c_str()), nullptr};
    char* const envp[] = {nullptr};
    execve(launch.program.c_str(), argv, envp);
    _exit(127);
}

bool unaskedInput(int socketFd) {
    pollfd ready{socketFd, POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0;
}

}  // namespace

std::filesystem::path previewHelperBeside(const std::filesystem::path& resources) {
    return resources.parent_path() / "MacOS" / "KelvarionPreview";
}

PreviewClient::PreviewClient(std::filesystem::path program) : program(std::move(program)) {}

PreviewClient::~PreviewClient() {
    std::lock_guard guard(lock);
    stopHelper();
}

void PreviewClient::interrupt() {
    std::lock_guard killGuard(killLock);
    if (answering > 0) kill(answering, SIGKILL);
}

pid_t PreviewClient::helperPid() const {
    std::lock_guard guard(lock);
    return pid;
}

bool PreviewClient::startHelper() {
    HelperLaunch launch;
    launch.program = program.string();
    const platform::InvokingUser user = platform::invokingUser();
    launch.dropToUser = user.elevated && user.uid != geteuid();
    if (launch.dropToUser) {
        launch.uid = user.uid;
        launch.gid = user.gid;
        launch.groups = platform::groupsOf(user);
    }

    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    const int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nullFd < 0) {
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    const pid_t child = fork();
    if (child == 0) runHelper(launch, ends[1], nullFd);
    close(ends[1]);
    close(nullFd);
    if (child < 0) {
        close(ends[0]);
        return false;
    }
    pid = child;
    socketFd = ends[0];
    served = 0;
    return true;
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
    const PreviewRequest request{width, height, ++requests};
    // Something to read before the request is sent is an answer nobody asked for (or the
    // helper's end): that helper is not asked again.
    if (pid >= 0 && (served >= kRequestsPerHelper || unaskedInput(socketFd))) stopHelper();
    if (pid < 0 && !startHelper()) return answer;
    const auto deadline = std::chrono::steady_clock::now() + kPreviewTimeout;
    {
        std::lock_guard killGuard(killLock);
        answering = pid;
    }
    const bool answered =
        writePreviewRequest(socketFd, request, fileFd) && readPreviewAnswer(socketFd, request, answer, deadline);
    {
        std::lock_guard killGuard(killLock);
        answering = -1;
    }
    if (answered) {
        ++served;
        return answer;
    }
    // Crashed, killed by a limit, too slow or talking nonsense: this file gets no picture.
    stopHelper();
    return {};
}
