// The main program's entry: the version decision, the marker test and the start of
// the launcher.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "process_support.h"
#include "wizard/program_entry.h"

namespace {

using namespace launcher_tests;

TEST(CheckOSV, HandsOverFromTenEightOn) {
    struct Case {
        int major, minor, expected;
    };
    const Case cases[] = {
        {10, 7, 0}, {10, 8, 1}, {10, 9, 1}, {10, 15, 1}, {10, 0, 0},
        {11, 0, 1}, {11, 7, 1}, {14, 2, 1}, {9, 9, 0},   {9, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckOSV(platform::OsVersion{c.major, c.minor}), c.expected) << c.major << "." << c.minor;
}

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
        std::vector<std::string> storage = {"/opt/Applications/Kelvarion.app/Contents/MacOS/Kelvarion"};
        storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
        std::vector<char*> argv;
        for (auto& arg : storage) argv.push_back(arg.data());
        argv.push_back(nullptr);
        EXPECT_EQ(chooseEntry(static_cast<int>(storage.size()), argv.data(), 1), c.expected)
            << "arguments: " << ::testing::PrintToString(c.arguments);
    }
}

TEST(ChooseEntry, BeforeTenEightTheApplicationAlwaysRuns) {
    std::string program = "Kelvarion", other = "--other";
    char* none[] = {program.data(), nullptr};
    char* another[] = {program.data(), other.data(), nullptr};
    EXPECT_EQ(chooseEntry(1, none, 0), Entry::application);
    EXPECT_EQ(chooseEntry(2, another, 0), Entry::application);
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

}  // namespace
