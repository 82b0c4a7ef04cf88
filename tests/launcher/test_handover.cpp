// The main program and the launcher together, from an installed-looking bundle, with
// a recording stand-in for the elevation command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process_support.h"

namespace {

using namespace launcher_tests;

TEST(HandOver, WithoutTheMarkerTheMainProgramIsStartedAgainThroughTheElevationCommand) {
    struct Case {
        std::vector<std::string> arguments;
    };
    // All three cases expect the same handover: no arguments, "noadmincheck" in second place, and
    // the word in capitals. The last two therefore pin down that neither form counts as the
    // marker.
    const Case cases[] = {{{}}, {{"-psn_0_12345", "noadmincheck"}}, {{"NOADMINCHECK"}}};
    ScratchDir dir;
    const fs::path macos = dir.path() / "Applications" / "Kelvarion.app" / "Contents" / "MacOS";
    fs::create_directories(macos);
    fs::copy_file(KELVARION_MAIN_EXE, macos / "Kelvarion");
    fs::copy_file(KELVARION_LAUNCHER_EXE, macos / "KelvarionLauncher");
    const fs::path record = dir.path() / "record";
    const fs::path standIn = dir.path() / "elevate";
    writeScript(standIn, "printf '%s\\n' \"$@\" > '" + record.string() +
                             ".tmp'\n"
                             "mv '" +
                             record.string() + ".tmp' '" + record.string() + "'\n");

    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        // A record left by the previous case would satisfy the wait at once and hide a missing
        // handover.
        fs::remove(record);
        std::vector<std::string> argv = {(macos / "Kelvarion").string()};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const ProcessRun run = runProcess(argv,
                                          {{{"KELVARION_ELEVATE_COMMAND", standIn.string()},
                                            {"KELVARION_LAUNCHER_WAIT", "0"},
                                            {"QT_QPA_PLATFORM", "offscreen"}},
                                           {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}},
                                          dir.path() / "stdout", dir.path() / "stderr");
        EXPECT_EQ(run.exitStatus, 0);
        // runProcess waits only for the main program itself, and the record may appear after that
        // has exited.
        ASSERT_TRUE(waitForFile(record));
        // Exactly two lines are expected, so the case's own arguments, such as "-psn_0_12345",
        // must not be passed on.
        EXPECT_EQ(readLines(record), (std::vector<std::string>{(macos / "Kelvarion").string(), "noadmincheck"}));
    }
}

}  // namespace
