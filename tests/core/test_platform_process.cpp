/*
 * Checks runProgram with small standard tools: what it captures, and how a failed exit, a death by
 * signal and a program that never started are told apart.
 */
#include <gtest/gtest.h>

#include "platform/process.h"

TEST(RunProgram, CapturesOutputAndStatus) {
    // printf repeats its format for each further argument, hence two bars in the output.
    platform::ProcessOutput ok = platform::runProgram({"printf", "%s|", "a b", "$(x)"});
    EXPECT_TRUE(ok.succeeded());
    EXPECT_EQ(ok.output, "a b|$(x)|");  // arguments reach the program untouched, no shell

    platform::ProcessOutput failed = platform::runProgram({"sh", "-c", "echo partial; exit 3"});
    EXPECT_TRUE(failed.started);
    EXPECT_TRUE(failed.exitedNormally);
    EXPECT_EQ(failed.exitStatus, 3);
    EXPECT_EQ(failed.output, "partial\n");
    EXPECT_FALSE(failed.succeeded());

    // $$ is the shell's own pid, so it dies by a signal and has no exit status.
    platform::ProcessOutput killed = platform::runProgram({"sh", "-c", "kill -9 $$"});
    EXPECT_TRUE(killed.started);
    EXPECT_FALSE(killed.exitedNormally);
    EXPECT_FALSE(killed.succeeded());
}

TEST(RunProgram, MissingProgramIsNotStarted) {
    EXPECT_FALSE(platform::runProgram({"/nonexistent/tool"}).started);
    EXPECT_FALSE(platform::runProgram({"kelvarion-no-such-tool-anywhere"}).started);
    EXPECT_FALSE(platform::runProgram({}).started);
}

TEST(RunProgram, LargeOutputIsReadWhole) {
    // More than a Linux pipe holds by default (65536 bytes), so head finishes only if its output
    // is read while it runs.
    platform::ProcessOutput big = platform::runProgram({"head", "-c", "1000000", "/dev/zero"});
    EXPECT_TRUE(big.succeeded());
    EXPECT_EQ(big.output.size(), 1000000u);
}
