// The launcher run as a real process from a bundle in a scratch folder, with a
// recording stand-in for the elevation command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_support.h"

namespace {

using namespace launcher_tests;

const std::string alertBody =
    "Sorry, Kelvarion cannot run from this folder: it runs once it is installed. \r\r"
    "Please install the Kelvarion package, or run it from a folder named Applications, "
    "such as Applications in your home folder.";

class LauncherRun : public ::testing::Test {
protected:
    // Places the built launcher at <scratch>/<where>/Kelvarion.app/Contents/MacOS, next to
    // a main program that must never run (the stand-in does not start it).
    fs::path makeBundle(const std::string& where) {
        const fs::path bundle = dir.path() / where / "Kelvarion.app";
        const fs::path macos = bundle / "Contents" / "MacOS";
        fs::create_directories(macos);
        fs::copy_file(KELVARION_LAUNCHER_EXE, macos / "KelvarionLauncher");
        writeScript(macos / "Kelvarion", ": > '" + (dir.path() / "main-ran").string() + "'\n");
        return bundle;
    }

    // The elevation stand-in: records its arguments, appends "elevate" to the event list,
    // stays `seconds`, appends "ended" and exits with `status`.
    fs::path makeStandIn(int status, double seconds = 0) {
        const fs::path standIn = dir.path() / "bin" / "elevate";
        writeScript(standIn, "printf '%s\\n' \"$@\" > '" + record().string() +
                                 ".tmp'\n"
                                 "mv '" +
                                 record().string() + ".tmp' '" + record().string() +
                                 "'\n"
                                 "echo elevate >> '" +
                                 events().string() +
                                 "'\n"
                                 "sleep " +
                                 std::to_string(seconds) +
                                 "\n"
                                 "echo ended >> '" +
                                 events().string() +
                                 "'\n"
                                 "exit " +
                                 std::to_string(status) + "\n");
        return standIn;
    }

    // A program in bin/ that appends its name and arguments to the event list.
    void makeRecorder(const std::string& name) {
        writeScript(dir.path() / "bin" / name, "echo " + name + " \"$@\" >> '" + events().string() + "'\n");
    }

    ProcessRun runLauncher(const fs::path& bundle, Environment env) {
        env.set.emplace("KELVARION_LAUNCHER_WAIT", "0.5");
        env.set.emplace("PATH", (dir.path() / "bin").string() + ":/usr/bin:/bin");
        // An X11 session unless the case says otherwise.
        env.unset.push_back("WAYLAND_DISPLAY");
        env.unset.push_back("XDG_SESSION_TYPE");
        for (const auto& [name, value] : env.set) std::erase(env.unset, name);
        return runProcess({(bundle / "Contents/MacOS/KelvarionLauncher").string()}, env, dir.path() / "stdout",
                          stderrFile());
    }

    // The messages of the log lines on standard error; every line must be a log line.
    std::vector<std::string> logMessages() {
        static const std::regex logLine(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} KelvarionLauncher\[\d+\] (.*)$)");
        std::vector<std::string> messages;
        for (const std::string& line : readLines(stderrFile())) {
            std::smatch match;
            EXPECT_TRUE(std::regex_match(line, match, logLine)) << line;
            messages.push_back(match.size() > 1 ? match[1].str() : line);
        }
        return messages;
    }

    std::vector<std::string> startLines(const fs::path& bundle) {
        const std::string main = bundle.string() + "/Contents/MacOS/Kelvarion";
        return {"app path: " + bundle.string(), "new app path: " + main, "App Run Authorization",
                "toolchar path: " + main};
    }

    fs::path record() const { return dir.path() / "record"; }
    fs::path events() const { return dir.path() / "events"; }
    fs::path stderrFile() const { return dir.path() / "stderr"; }

    ScratchDir dir;
};

TEST_F(LauncherRun, StartsTheMainExecutableWithTheMarkerAndStaysForTheWait) {
    const fs::path bundle = makeBundle("Applications");
    const ProcessRun run = runLauncher(bundle, {{{"KELVARION_ELEVATE_COMMAND", makeStandIn(0).string()}}, {}});

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(logMessages(), startLines(bundle));
    ASSERT_TRUE(waitForFile(record()));
    EXPECT_EQ(readLines(record()),
              (std::vector<std::string>{bundle.string() + "/Contents/MacOS/Kelvarion", "noadmincheck"}));
    EXPECT_GE(run.seconds, 0.5);
    EXPECT_FALSE(fs::exists(dir.path() / "main-ran"));
}

TEST_F(LauncherRun, EndsAfterTheWaitWhileTheProgramStillRuns) {
    const fs::path bundle = makeBundle("Applications");
    const ProcessRun run = runLauncher(bundle, {{{"KELVARION_ELEVATE_COMMAND", makeStandIn(0, 3).string()}}, {}});

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_LT(run.seconds, 3.0);
    const auto events = readLines(this->events());
    EXPECT_EQ(std::count(events.begin(), events.end(), "ended"), 0);
    EXPECT_EQ(logMessages(), startLines(bundle));
}

TEST_F(LauncherRun, TheElevationCommandsStatusDecidesTheOutcome) {
    struct Case {
        int standInStatus;
        int exitStatus;
        std::vector<std::string> extraLines;
    };
    const Case cases[] = {
        {0, 0, {}},
        {1, 0, {}},  // the program ran and ended by itself
        {126, 255, {"Copy Rights Unsuccessful: 126", "authorization execute failed, giving up: 126."}},
        {127, 255, {"Copy Rights Unsuccessful: 127", "authorization execute failed, giving up: 127."}},
    };
    const fs::path bundle = makeBundle("Applications");
    for (const Case& c : cases) {
        SCOPED_TRACE("stand-in status " + std::to_string(c.standInStatus));
        const bool refused = c.exitStatus != 0;
        // A refusal ends the wait: a long one shows that, and leaves the stand-in time to end.
        const ProcessRun run =
            runLauncher(bundle, {{{"KELVARION_ELEVATE_COMMAND", makeStandIn(c.standInStatus).string()},
                                  {"KELVARION_LAUNCHER_WAIT", refused ? "60" : "0.5"}},
                                 {}});
        EXPECT_EQ(run.exitStatus, c.exitStatus);
        auto expected = startLines(bundle);
        expected.insert(expected.end(), c.extraLines.begin(), c.extraLines.end());
        EXPECT_EQ(logMessages(), expected);
        if (refused) {
            EXPECT_LT(run.seconds, 60);
        }
    }
}

TEST_F(LauncherRun, ACommandThatCannotBeStartedEndsWithMinusOne) {
    const fs::path notExecutable = dir.path() / "not-executable";
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    struct Case {
        std::string command;
        int error;
    };
    const Case cases[] = {{(dir.path() / "missing").string(), ENOENT},
                          {"no-such-elevation-command", ENOENT},
                          {notExecutable.string(), EACCES}};
    const fs::path bundle = makeBundle("Applications");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const ProcessRun run = runLauncher(bundle, {{{"KELVARION_ELEVATE_COMMAND", c.command}}, {}});
        EXPECT_EQ(run.exitStatus, 255);
        auto expected = startLines(bundle);
        expected.push_back("authorization execute failed, giving up: " + std::to_string(c.error) + ".");
        EXPECT_EQ(logMessages(), expected);
    }
}

TEST_F(LauncherRun, TheLocationTestDecidesBetweenAlertAndStart) {
    struct Case {
        std::string where;
        bool installed;
    };
    const Case cases[] = {
        {"Applications", true},
        {"home/user/Applications", true},
        {"MyApplicationsFolder", true},
        {"Volumes/EMTPY", true},
        {"Downloads", false},
        {"home/user/applications", false},
        {"Volumes/Kelvarion 5.70", false},
        {"Volumes/emtpy", false},
    };
    writeScript(dir.path() / "bin" / "alert", "printf '%s' \"$1\" > '" + (dir.path() / "headline").string() +
                                                  "'\nprintf '%s' \"$2\" > '" + (dir.path() / "body").string() + "'\n");
    const fs::path standIn = makeStandIn(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        for (const char* file : {"headline", "body", "record"}) fs::remove(dir.path() / file);
        const fs::path bundle = makeBundle(c.where);
        const ProcessRun run =
            runLauncher(bundle, {{{"KELVARION_ELEVATE_COMMAND", standIn.string()},
                                  {"KELVARION_ALERT_COMMAND", (dir.path() / "bin" / "alert").string()}},
                                 {}});
        EXPECT_EQ(run.exitStatus, 0);
        if (c.installed) {
            EXPECT_TRUE(waitForFile(record()));
            EXPECT_FALSE(fs::exists(dir.path() / "body"));
            EXPECT_EQ(logMessages(), startLines(bundle));
        } else {
            EXPECT_EQ(readFile(dir.path() / "headline"), "Kelvarion");
            EXPECT_EQ(readFile(dir.path() / "body"), alertBody);
            EXPECT_EQ(logMessages(), std::vector<std::string>{"app path: " + bundle.string()});
            EXPECT_FALSE(fs::exists(record()));
        }
    }
}

// The text with every run of blanks and line breaks made one blank.
std::string collapsed(const std::string& text) { return std::regex_replace(text, std::regex("[ \n]+"), " "); }

TEST_F(LauncherRun, TheDesktopsDialogShowsTheAlert) {
    struct Case {
        std::vector<std::string> dialogs;  // the dialog programs that exist
        bool display;
        std::string expectedCommand;  // the dialog's name and options; empty: no dialog ran
        std::size_t lineWidth;        // 0: the text as it is; else lines broken at blanks to this width
    };
    const std::string text =
        "Sorry, Kelvarion cannot run from this folder: it runs once it is installed. \n\n"
        "Please install the Kelvarion package, or run it from a folder named Applications, "
        "such as Applications in your home folder.";
    const Case cases[] = {
        {{"zenity", "kdialog", "xmessage"}, true, "zenity --error --no-markup --title=Kelvarion --text=", 0},
        {{"kdialog", "xmessage"}, true, "kdialog --title Kelvarion --error ", 0},
        {{"xmessage"}, true, "xmessage -center -title Kelvarion -buttons OK ", 56},
        {{"zenity"}, false, "", 0},
        {{}, true, "", 0},
    };
    const fs::path bundle = makeBundle("Downloads");
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.dialogs) + (c.display ? " with display" : " without display"));
        fs::remove_all(dir.path() / "bin");
        fs::remove(events());
        for (const std::string& dialog : c.dialogs) makeRecorder(dialog);
        Environment env{{{"PATH", (dir.path() / "bin").string()}}, {"KELVARION_ALERT_COMMAND", "WAYLAND_DISPLAY"}};
        if (c.display)
            env.set.emplace("DISPLAY", ":99");
        else
            env.unset.push_back("DISPLAY");
        const ProcessRun run = runProcess({(bundle / "Contents/MacOS/KelvarionLauncher").string()}, env,
                                          dir.path() / "stdout", stderrFile());
        EXPECT_EQ(run.exitStatus, 0);
        const std::string shown = readFile(events());
        if (c.expectedCommand.empty()) {
            EXPECT_EQ(shown, "");
            EXPECT_NE(readFile(stderrFile()).find("Kelvarion: " + text), std::string::npos);
            continue;
        }
        ASSERT_EQ(shown.rfind(c.expectedCommand, 0), 0u) << shown;
        const std::string shownText =
            shown.substr(c.expectedCommand.size(), shown.size() - c.expectedCommand.size() - 1);
        if (c.lineWidth == 0) {
            EXPECT_EQ(shownText, text);
            continue;
        }
        EXPECT_EQ(collapsed(shownText), collapsed(text));
        std::istringstream lines(shownText);
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), c.lineWidth) << line;
    }
}

TEST_F(LauncherRun, OnWaylandRootIsLetIntoXWaylandUntilTheProgramEnds) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> session;
        std::string listing;  // what `xhost` without arguments prints
        int standInStatus;
        std::vector<std::string> events;
    };
    const std::string controlled = "access control enabled, only authorized clients can connect\n";
    const std::vector<std::string> granted = {"xhost", "xhost +SI:localuser:root", "elevate", "ended",
                                              "xhost -SI:localuser:root"};
    const std::vector<std::string> leftAsItWas = {"xhost", "elevate", "ended"};
    const Case cases[] = {
        {"wayland display",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         controlled + "SI:localuser:alice\n",
         0,
         granted},
        {"wayland session", {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}, controlled, 0, granted},
        {"refused on wayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, controlled, 126, granted},
        {"root granted already",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         controlled + "SI:localuser:alice\nSI:localuser:root\n",
         0,
         leftAsItWas},
        {"refused, root granted already",
         {{"WAYLAND_DISPLAY", "wayland-0"}},
         controlled + "SI:localuser:root\n",
         126,
         leftAsItWas},
        {"access control off",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         "access control disabled, clients can connect from any host\n",
         0,
         leftAsItWas},
        {"x11 session", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, controlled, 0, {"elevate", "ended"}},
    };
    const fs::path bundle = makeBundle("Applications");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(events());
        // The xhost stand-in records every call and, asked without arguments, lists the grants.
        writeScript(dir.path() / "bin" / "xhost", "echo xhost \"$@\" >> '" + events().string() +
                                                      "'\n"
                                                      "[ $# -eq 0 ] && printf '%s' '" +
                                                      c.listing + "'\nexit 0\n");
        const bool refused = c.standInStatus != 0;
        // A program that runs outlives the launcher's wait; a refusal ends the wait.
        Environment env{c.session, {}};
        env.set.emplace("KELVARION_ELEVATE_COMMAND", makeStandIn(c.standInStatus, refused ? 0 : 2).string());
        env.set.emplace("KELVARION_LAUNCHER_WAIT", refused ? "60" : "0.3");
        const ProcessRun run = runLauncher(bundle, env);
        EXPECT_EQ(run.exitStatus, refused ? 255 : 0);
        const auto atLauncherEnd = readLines(events());
        if (refused) {
            // Withdrawn before the launcher ends, when it was the launcher's.
            EXPECT_EQ(atLauncherEnd, c.events);
            continue;
        }
        // Still granted when the launcher ends: the grant goes with the program.
        EXPECT_EQ(std::count(atLauncherEnd.begin(), atLauncherEnd.end(), "xhost -SI:localuser:root"), 0);
        // The watcher that stays behind the launcher withdraws the grant it made, and no other.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (readLines(events()).size() < c.events.size() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(readLines(events()), c.events);
    }
}

TEST_F(LauncherRun, OnX11RootIsToldWhereTheUsersCookieFileIs) {
    const fs::path home = dir.path() / "home", bareHome = dir.path() / "bare-home";
    fs::create_directories(home);
    fs::create_directories(bareHome);
    std::ofstream(home / ".Xauthority") << "cookie";
    struct Case {
        std::string name;
        std::map<std::string, std::string> set;
        std::vector<std::string> unset;
        std::string expected;  // XAUTHORITY as the elevation command sees it
    };
    const Case cases[] = {
        {"default cookie file", {{"HOME", home.string()}}, {"XAUTHORITY"}, (home / ".Xauthority").string()},
        {"named by the session",
         {{"HOME", home.string()}, {"XAUTHORITY", "/run/user/1000/gdm/Xauthority"}},
         {},
         "/run/user/1000/gdm/Xauthority"},
        {"no cookie file", {{"HOME", bareHome.string()}}, {"XAUTHORITY"}, ""},
    };
    const fs::path bundle = makeBundle("Applications");
    const fs::path seen = dir.path() / "xauthority";
    const fs::path standIn = dir.path() / "bin" / "elevate-x11";
    writeScript(standIn, "printf '%s' \"$XAUTHORITY\" > '" + seen.string() +
                             ".tmp'\n"
                             "mv '" +
                             seen.string() + ".tmp' '" + seen.string() + "'\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(seen);
        Environment env{c.set, c.unset};
        env.set.emplace("KELVARION_ELEVATE_COMMAND", standIn.string());
        env.set.emplace("DISPLAY", ":0");
        EXPECT_EQ(runLauncher(bundle, env).exitStatus, 0);
        ASSERT_TRUE(waitForFile(seen));
        EXPECT_EQ(readFile(seen), c.expected);
    }
}

}  // namespace
