// The main program's entry: its system check, the marker test, the start of the
// launcher, and what the window takes from the user when it runs elevated.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "process_support.h"
#include "wizard/program_entry.h"

extern char** environ;

namespace {

using namespace launcher_tests;

// argv of the main program: its path, then the arguments.
struct Arguments {
    explicit Arguments(std::vector<std::string> arguments) : storage(std::move(arguments)) {
        storage.insert(storage.begin(), "/opt/Applications/Kelvarion.app/Contents/MacOS/Kelvarion");
        for (auto& arg : storage) pointers.push_back(arg.data());
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(storage.size()); }
    char** argv() { return pointers.data(); }
    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

// The process environment as it was, put back at the end.
class SavedEnvironment {
public:
    SavedEnvironment() {
        for (char** entry = environ; *entry; ++entry) saved.emplace_back(*entry);
    }
    ~SavedEnvironment() {
        clearenv();
        for (const std::string& variable : saved) {
            const auto equals = variable.find('=');
            setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
        }
    }

private:
    std::vector<std::string> saved;
};

TEST(CheckOSV, TheRunningSystemHandsOver) { EXPECT_EQ(CheckOSV(), 1); }

TEST(ChooseEntry, OnlyTheExactMarkerAsFirstArgumentRunsTheApplication) {
    struct Case {
        std::vector<std::string> arguments;  // after the program path
        Entry expected;
    };
    const Case cases[] = {
        {{}, Entry::handOver},
        {{"noadmincheck"}, Entry::application},
        {{"noadmincheck", "-psn_0_12345", "more"}, Entry::application},
        {{"-psn_0_12345", "noadmincheck"}, Entry::handOver},
        {{"NOADMINCHECK"}, Entry::handOver},
        {{"Noadmincheck"}, Entry::handOver},
        {{"noadmincheck "}, Entry::handOver},
        {{" noadmincheck"}, Entry::handOver},
        {{"noadmincheckx"}, Entry::handOver},
        {{"noadminchec"}, Entry::handOver},
        {{""}, Entry::handOver},
    };
    for (const Case& c : cases) {
        Arguments arguments(c.arguments);
        EXPECT_EQ(chooseEntry(arguments.argc(), arguments.argv()), c.expected)
            << "arguments: " << ::testing::PrintToString(c.arguments);
    }
}

TEST(RunScript, StartsTheLauncherWithoutArgumentsAndDoesNotWaitForIt) {
    ScratchDir dir;
    const fs::path launcher = dir.path() / "KelvarionLauncher";
    const fs::path record = dir.path() / "record", release = dir.path() / "release", done = dir.path() / "done";
    // Records its argument count, parent and arguments, then stays until released.
    writeScript(launcher, "printf '%s\\n' \"$#\" \"$PPID\" \"$@\" > '" + record.string() +
                              ".tmp'\n"
                              "mv '" +
                              record.string() + ".tmp' '" + record.string() +
                              "'\n"
                              "while [ ! -e '" +
                              release.string() +
                              "' ]; do sleep 0.02; done\n"
                              ": > '" +
                              done.string() + "'\n");

    EXPECT_EQ(runScript(launcher), 0);
    // Nothing of the start is left for this process to reap.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    ASSERT_TRUE(waitForFile(record));
    const auto lines = readLines(record);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "0");                       // no arguments
    EXPECT_NE(lines[1], std::to_string(getpid()));  // not a child of this process
    // runScript returned while the launcher was still running.
    EXPECT_FALSE(fs::exists(done));
    std::ofstream{release};
    EXPECT_TRUE(waitForFile(done));
}

TEST(RunScript, AMissingLauncherIsReportedAndTheResultIsStillZero) {
    ScratchDir dir;
    const fs::path missing = dir.path() / "KelvarionLauncher";
    ::testing::internal::CaptureStderr();
    const int result = runScript(missing);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    EXPECT_NE(err.find("cannot start " + missing.string()), std::string::npos) << err;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(ElevatedStart, TheMarkerIsTheOnlyArgumentTaken) {
    struct Case {
        std::vector<std::string> arguments;  // after the program path
        const char* named;                   // the argument the refusal names; nullptr: taken
    };
    const Case cases[] = {
        {{"noadmincheck"}, nullptr},
        {{"noadmincheck", "-platformpluginpath", "/home/ann/x", "-platform", "evil"}, "-platformpluginpath"},
        {{"noadmincheck", "-style=evil"}, "-style=evil"},
        {{"noadmincheck", ""}, ""},
        {{"noadmincheck", "noadmincheck"}, "noadmincheck"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        Arguments arguments(c.arguments);
        const auto problem = elevatedArgumentsProblem(arguments.argc(), arguments.argv());
        if (!c.named) {
            EXPECT_FALSE(problem) << *problem;
            continue;
        }
        ASSERT_TRUE(problem);
        EXPECT_EQ(*problem, std::string("run with administrator rights, the window takes no argument but "
                                        "noadmincheck (given: \"") +
                                c.named + "\")");
    }
}

TEST(ElevatedStart, TheEnvironmentKeepsNothingThatLoadsCodeOrReadsTheUsersFiles) {
    const SavedEnvironment saved;
    // Each variable with its value afterwards; "" where it is gone.
    const std::map<std::string, std::pair<std::string, std::string>> variables = {
        {"QT_PLUGIN_PATH", {"/home/ann/x", ""}},
        {"QT_QPA_PLATFORM_PLUGIN_PATH", {"/home/ann/x", ""}},
        {"QT_QPA_PLATFORMTHEME", {"gtk3", ""}},
        {"QT_QPA_GENERIC_PLUGINS", {"evdevmouse", ""}},
        {"QT_STYLE_OVERRIDE", {"evil", ""}},
        {"QT_IM_MODULE", {"ibus", ""}},
        {"QT_XCB_GL_INTEGRATION", {"xcb_egl", ""}},
        {"QT_WAYLAND_SHELL_INTEGRATION", {"evil", ""}},
        {"QT_QUICK_BACKEND", {"evil", ""}},
        {"QT_QPA_FONTDIR", {"/home/ann/fonts", ""}},
        {"LD_PRELOAD", {"/home/ann/evil.so", ""}},
        {"LD_LIBRARY_PATH", {"/home/ann/lib", ""}},
        {"LD_AUDIT", {"/home/ann/audit.so", ""}},
        {"GCONV_PATH", {"/home/ann/gconv", ""}},
        {"LOCPATH", {"/home/ann/locale", ""}},
        {"NLSPATH", {"/home/ann/%N", ""}},
        {"GTK_MODULES", {"evil", ""}},
        {"GTK3_MODULES", {"evil", ""}},
        {"GDK_PIXBUF_MODULE_FILE", {"/home/ann/loaders.cache", ""}},
        {"GIO_EXTRA_MODULES", {"/home/ann/gio", ""}},
        {"FONTCONFIG_FILE", {"/home/ann/fonts.conf", ""}},
        {"LIBGL_DRIVERS_PATH", {"/home/ann/dri", ""}},
        {"__EGL_VENDOR_LIBRARY_DIRS", {"/home/ann/egl", ""}},
        {"VK_ICD_FILENAMES", {"/home/ann/icd.json", ""}},
        {"XDG_DATA_DIRS", {"/home/ann/share:/usr/share", ""}},
        {"XDG_CONFIG_HOME", {"/home/ann/.config", ""}},
        {"XDG_RUNTIME_DIR", {"/run/user/1000", ""}},
        {"DBUS_SESSION_BUS_ADDRESS", {"unix:path=/run/user/1000/bus", ""}},
        {"SESSION_MANAGER", {"local/host:@/tmp/.ICE-unix/1", ""}},
        {"TMPDIR", {"/home/ann/tmp", ""}},
        {"TZ", {":/home/ann/zone", ""}},
        {"PATH", {"/home/ann/bin:/usr/bin", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}},
        {"HOME", {"/home/ann", "/root-home"}},
        // What the window needs, names that only choose among the system's own plugins, and
        // settings without files stay.
        {"DISPLAY", {":0", ":0"}},
        {"XAUTHORITY", {"/home/ann/.Xauthority", "/home/ann/.Xauthority"}},
        {"QT_QPA_PLATFORM", {"xcb", "xcb"}},
        {"QT_SCALE_FACTOR", {"2", "2"}},
        {"LANG", {"de_DE.UTF-8", "de_DE.UTF-8"}},
        {"XDG_SESSION_TYPE", {"wayland", "wayland"}},
        {"KELVARION_DISK_IMAGES", {"/home/ann/card.img", "/home/ann/card.img"}},
    };
    for (const auto& [name, values] : variables) setenv(name.c_str(), values.first.c_str(), 1);
    for (const char* zone : {"Europe/Berlin", "UTC", ":Europe/Berlin"}) {
        setenv("TZ", zone, 1);
        clearElevatedEnvironment("/root-home");
        const char* kept = std::getenv("TZ");
        EXPECT_STREQ(kept, zone);
    }
    setenv("TZ", variables.at("TZ").first.c_str(), 1);
    clearElevatedEnvironment("/root-home");
    for (const auto& [name, values] : variables) {
        const char* value = std::getenv(name.c_str());
        EXPECT_EQ(value ? value : "", values.second) << name;
    }
}

// Run elevated (for the user nobody by pkexec or sudo), the window loads no Qt plugin that
// another user planted, whether named by argument or by environment; run for nobody else
// (root's own session) the same plugin is loaded, so it is one that Qt would load.
TEST(ElevatedStart, APluginPlantedByAnotherUserIsNeverLoaded) {
#ifndef KELVARION_MAIN_EXE
    GTEST_SKIP() << "built without the window program";
#else
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the window runs elevated";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    const std::string uid = std::to_string(nobody->pw_uid), gid = std::to_string(nobody->pw_gid);
    ScratchDir dir;
    // nobody's folder, with the plugin where -platformpluginpath and
    // QT_QPA_PLATFORM_PLUGIN_PATH look, and where QT_PLUGIN_PATH does.
    const fs::path plugins = dir.path() / "plugins";
    fs::create_directories(plugins / "platforms");
    fs::copy_file(KELVARION_PLANTED_PLUGIN, plugins / "libplanted.so");
    fs::copy_file(KELVARION_PLANTED_PLUGIN, plugins / "platforms" / "libplanted.so");
    for (const fs::path& path :
         {plugins, plugins / "libplanted.so", plugins / "platforms", plugins / "platforms" / "libplanted.so"})
        ASSERT_EQ(lchown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << path;
    const auto loaded = [&] { return fs::exists(plugins / "loaded") || fs::exists(plugins / "platforms" / "loaded"); };

    // Qt ends a window without a platform with an abort: no core file of it.
    rlimit core{};
    getrlimit(RLIMIT_CORE, &core);
    const rlimit noCore{0, core.rlim_max};
    setrlimit(RLIMIT_CORE, &noCore);

    using Variables = std::map<std::string, std::string>;
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        Variables variables;
    };
    const Case cases[] = {
        {"by argument", {"-platformpluginpath", plugins.string(), "-platform", "planted"}, {}},
        {"by QT_QPA_PLATFORM_PLUGIN_PATH", {}, {{"QT_QPA_PLATFORM_PLUGIN_PATH", plugins.string()}}},
        {"by QT_PLUGIN_PATH", {}, {{"QT_PLUGIN_PATH", plugins.string()}}},
    };
    const std::pair<const char*, Variables> elevations[] = {{"pkexec", {{"PKEXEC_UID", uid}}},
                                                            {"sudo", {{"SUDO_UID", uid}, {"SUDO_GID", gid}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {KELVARION_MAIN_EXE, "noadmincheck"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        Environment base;
        base.set = c.variables;
        base.set["QT_QPA_PLATFORM"] = c.arguments.empty() ? "planted" : "offscreen";
        base.unset = {"PKEXEC_UID", "SUDO_UID", "SUDO_GID", "DISPLAY", "WAYLAND_DISPLAY"};

        for (const auto& [by, elevation] : elevations) {
            SCOPED_TRACE(by);
            Environment env = base;
            env.set.insert(elevation.begin(), elevation.end());
            const ProcessRun run = runProcess(argv, env, dir.path() / "stdout", dir.path() / "stderr");
            const std::string err = readFile(dir.path() / "stderr");
            EXPECT_FALSE(loaded()) << err;
            if (c.arguments.empty()) {
                // Qt looked for the plugin and did not find it.
                EXPECT_NE(err.find("Could not find the Qt platform plugin \"planted\""), std::string::npos) << err;
            } else {
                EXPECT_EQ(run.exitStatus, 2);
                EXPECT_EQ(err,
                          "Kelvarion: run with administrator rights, the window takes no argument but "
                          "noadmincheck (given: \"-platformpluginpath\")\n");
            }
            fs::remove(plugins / "loaded");
            fs::remove(plugins / "platforms" / "loaded");
        }
        runProcess(argv, base, dir.path() / "stdout", dir.path() / "stderr");
        EXPECT_TRUE(loaded()) << readFile(dir.path() / "stderr");
        fs::remove(plugins / "loaded");
        fs::remove(plugins / "platforms" / "loaded");
    }
    setrlimit(RLIMIT_CORE, &core);
#endif
}

}  // namespace
