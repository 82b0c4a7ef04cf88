#include "wizard/program_entry.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bundle.h"
#include "platform/diagnostics.h"
#include "platform/invoking_user.h"

extern char** environ;

namespace {

// What the elevation commands give a program as PATH.
constexpr const char* kSystemPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Variables that name code to load or files to read in place of the system's.
constexpr std::string_view kClearedNames[] = {
    // Qt: plugin folders, plugins by name (theme, style, input method, GL integration,
    // generic input plugins), font and keyboard folders, logging and QML files.
    "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_PLATFORMTHEME", "QT_QPA_GENERIC_PLUGINS",
    "QT_STYLE_OVERRIDE", "QT_IM_MODULE", "QT_IM_MODULES", "QT_XCB_GL_INTEGRATION", "QT_QPA_FONTDIR",
    "QT_XKB_CONFIG_ROOT", "QT_LOGGING_CONF", "QML_IMPORT_PATH", "QML2_IMPORT_PATH",
    // glibc: what it ignores itself in a program run with another user's rights (iconv
    // modules, locale and message files, tunables, resolver and time zone files, TMPDIR).
    "GCONV_PATH", "GETCONF_DIR", "GLIBC_TUNABLES", "HOSTALIASES", "LOCALDOMAIN", "LOCPATH", "MALLOC_TRACE", "NIS_PATH",
    "NLSPATH", "RESOLV_HOST_CONF", "RES_OPTIONS", "TMPDIR", "TZDIR",
    // fontconfig and the X libraries: configuration, fonts, cursors, compose and keyboard files.
    "FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "XCURSOR_PATH", "XLOCALEDIR", "XCOMPOSEFILE",
    "XCOMPOSECACHE", "XKB_CONFIG_ROOT", "XKB_CONFIG_EXTRA_PATH",
    // GL drivers and the GL and Vulkan loaders.
    "EGL_DRIVERS_PATH", "GBM_BACKENDS_PATH",
    // The user's XDG folders (icon themes, the MIME database, fonts, configuration) and their
    // session: its bus and session manager are where the user's programs talk to a window.
    "XDG_DATA_DIRS", "XDG_DATA_HOME", "XDG_CONFIG_DIRS", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
    "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "SESSION_MANAGER", "ICEAUTHORITY",
    "KDEHOME", "KDEDIRS"};

// Families of such variables: the dynamic loader's, Qt's Wayland, eglfs and Quick plugins,
// GTK, GDK, GIO and GSettings modules (Qt's GTK theme starts GTK), Mesa's and the GL and
// Vulkan loaders' drivers and layers.
constexpr std::string_view kClearedPrefixes[] = {"LD_",  "QT_WAYLAND_", "QT_QPA_EGLFS", "QT_QUICK_", "GTK",    "GDK_",
                                                 "GIO_", "GSETTINGS_",  "LIBGL_",       "__EGL_",    "__GLX_", "VK_"};

bool cleared(std::string_view name, std::string_view value) {
    for (std::string_view known : kClearedNames)
        if (name == known) return true;
    for (std::string_view prefix : kClearedPrefixes)
        if (name.starts_with(prefix)) return true;
    // A time zone given as a file (":/path", "/path", "../x") rather than a name under the
    // system's zone folder.
    if (name == "TZ") {
        if (value.starts_with(':')) value.remove_prefix(1);
        return value.starts_with('/') || value.find("..") != std::string_view::npos;
    }
    return false;
}

}  // namespace

int CheckOSV() { return 1; }

Entry chooseEntry(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "noadmincheck") != 0) return Entry::handOver;
    return Entry::application;
}

std::optional<std::string> elevatedArgumentsProblem(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "noadmincheck") == 0) return std::nullopt;
    const std::string first = argc > 2 ? argv[2] : argc > 1 ? argv[1] : "";
    return "run with administrator rights, the window takes no argument but noadmincheck (given: \"" + first + "\")";
}

void clearElevatedEnvironment(const std::filesystem::path& rootHome) {
    std::vector<std::string> names;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view variable(*entry);
        const auto equals = variable.find('=');
        if (equals == std::string_view::npos) continue;
        if (cleared(variable.substr(0, equals), variable.substr(equals + 1)))
            names.emplace_back(variable.substr(0, equals));
    }
    for (const std::string& name : names) unsetenv(name.c_str());
    setenv("PATH", kSystemPath, 1);
    setenv("HOME", rootHome.c_str(), 1);
}

std::optional<int> prepareElevatedStart(int& argc, char** argv) {
    if (!platform::invokingUser().elevated) return std::nullopt;
    if (const auto problem = elevatedArgumentsProblem(argc, argv)) {
        platform::systemDiagnostics().err("Kelvarion: " + *problem + "\n");
        return 2;
    }
    // The effective user as the user database has it: HOME as pkexec sets it.
    const platform::InvokingUser root =
        platform::invokingUserFrom({nullptr, nullptr, nullptr, nullptr, ::geteuid(), ::getegid(), ::geteuid()});
    clearElevatedEnvironment(root.home);
    argc = 1;
    argv[1] = nullptr;
    return std::nullopt;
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
