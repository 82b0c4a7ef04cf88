/*
 * Starts the file-system program as a child process, waits until its mount is visible, and takes
 * both down again in the destructor. The constructor's checks run before anything is created, and
 * each failure leaves its reason in `why`. A positive `pid` tells the destructor that there is a
 * child to unmount and reap.
 */
#include "failing_card.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace {

// fusermount3 -u -z: the mount goes, even while something still has it open.
void unmount(const fs::path& mountPoint) {
    std::string program = "fusermount3", unmountFlag = "-u", lazy = "-z", where = mountPoint.string();
    char* argv[] = {program.data(), unmountFlag.data(), lazy.data(), where.data(), nullptr};
    pid_t child = -1;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv, environ) == 0) waitpid(child, nullptr, 0);
}

bool executableInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t at = 0;
    // With "/usr/bin:/bin" the first entry ends at 8, the second starts at 9 and ends at the
    // length, 13; `at` then becomes 14 and the loop stops.
    while (at <= dirs.size()) {
        std::size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        if (access((dirs.substr(at, end - at) + "/" + name).c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

// The served file is there once the mount point lies on another device than its parent.
bool mountedOn(const fs::path& mountPoint) {
    struct stat mounted {
    }, parent{};
    // The device comparison keeps an ordinary card.img lying in the unmounted folder from passing
    // as the served one.
    return stat((mountPoint / "card.img").c_str(), &mounted) == 0 &&
           stat(mountPoint.parent_path().c_str(), &parent) == 0 && mounted.st_dev != parent.st_dev;
}

}  // namespace

FailingCard::FailingCard(const fs::path& scratch, const fs::path& image, const std::vector<std::string>& options)
    : mountPoint(scratch / "mnt") {
    const std::string program = KELVARION_FAILING_CARD_FS;
    if (program.empty()) {
        why = "the failing-card file system was not built (libfuse3 missing)";
        return;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        why = "/dev/fuse is missing or not usable";
        return;
    }
    if (!executableInPath("fusermount3")) {
        why = "fusermount3 is missing";
        return;
    }
    fs::create_directories(mountPoint);
    std::vector<std::string> argv{program, "--image=" + image.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(mountPoint.string());
    std::vector<char*> cArgs;
    // The pointers refer to the strings inside `argv`, so it must be complete by now: a later
    // push_back could move them.
    for (std::string& a : argv) cArgs.push_back(a.data());
    cArgs.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
        execv(cArgs[0], cArgs.data());
        // Reached only if execv fails; _exit leaves the test process's exit handlers and buffered
        // output alone in the child.
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!mountedOn(mountPoint)) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            // The child is already reaped, so the destructor must not wait for or signal this
            // number.
            pid = -1;
            why = "the failing-card file system did not mount (see its message above)";
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // Here `pid` stays set, so the destructor still unmounts and ends the child.
            why = "the failing-card file system did not mount within 10 s";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

FailingCard::~FailingCard() {
    if (pid > 0) {
        unmount(mountPoint);
        // Unmounted, the file system's process ends; one that hangs is ended.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waitpid(pid, nullptr, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The error code keeps the destructor from throwing, for instance when the folder is still
    // mounted.
    std::error_code ignored;
    fs::remove(mountPoint, ignored);
}
