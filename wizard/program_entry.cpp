#include "wizard/program_entry.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/bundle.h"
#include "platform/diagnostics.h"

extern char** environ;

int CheckOSV(const platform::OsVersion& version) {
    if (version.major == 10) return version.minor >= 8 ? 1 : 0;
    return version.major > 10 ? 1 : 0;
}

int CheckOSV() {
    platform::OsVersion version;
    // A system that cannot tell is taken for a current one: without the rights the
    // application could not read a drive anyway.
    if (!platform::osVersion(version)) version = platform::OsVersion{};
    return CheckOSV(version);
}

Entry chooseEntry(int argc, char** argv, int osv) {
    if (osv == 0) return Entry::application;
    if (argc < 2 || std::strcmp(argv[1], "noadmincheck") != 0) return Entry::handOver;
    return Entry::application;
}

std::filesystem::path launcherPath() { return platform::bundlePath() / "Contents" / "MacOS" / "KelvarionLauncher"; }

int runScript(const std::filesystem::path& launcher) {
    const std::string path = launcher.string();
    const pid_t intermediate = fork();
    if (intermediate == 0) {
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        pid_t pid = 0;
        // The start's errno value, if any, is the intermediate's exit status.
        _exit(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ));
    }
    int error = 0;
    if (intermediate < 0) {
        error = errno;
    } else {
        int status = 0;
        while (waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {}
        error = WIFEXITED(status) ? WEXITSTATUS(status) : ECHILD;
    }
    if (error != 0)
        platform::systemDiagnostics().err("Kelvarion: cannot start " + path + ": " + std::strerror(error) + "\n");
    return 0;
}

int runScript() { return runScript(launcherPath()); }
