/*
 * Checks where the two Diagnostics objects send their text, by capturing the process's standard
 * streams around calls to out, err and log. The system object keeps plain output on stdout and
 * puts errors and log lines on stderr, while the stderr object puts all three there. Log lines are
 * recognised by a shared pattern, which the last test also uses to show that concurrent lines are
 * not torn.
 */
#include <unistd.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/diagnostics.h"

namespace {

// Group 1 captures the process id and group 2 the message. The static is built once, on first use,
// and shared by the tests.
const std::regex& logLinePattern() {
    static const std::regex pattern(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} Kelvarion\[(\d+)\] (.*))");
    return pattern;
}

TEST(SystemDiagnostics, KeepsTheThreeChannelsApart) {
    platform::Diagnostics& diagnostics = platform::systemDiagnostics();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    diagnostics.out("Media has block size of 512 bytes.\n");
    diagnostics.err("Permission denied\n");
    diagnostics.log("closing drive");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(out, "Media has block size of 512 bytes.\n");
    const std::string firstLine = err.substr(0, err.find('\n') + 1);
    EXPECT_EQ(firstLine, "Permission denied\n");
    // Errors and log lines share stderr, so what follows the first newline must be the log line
    // alone.
    std::string logLine = err.substr(firstLine.size());
    ASSERT_FALSE(logLine.empty());
    ASSERT_EQ(logLine.back(), '\n');
    // The dot in the pattern does not match a newline, so regex_match would fail with it left on.
    logLine.pop_back();
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(logLine, parts, logLinePattern())) << logLine;
    EXPECT_EQ(parts[1].str(), std::to_string(getpid()));
    EXPECT_EQ(parts[2].str(), "closing drive");
}

TEST(StderrDiagnostics, SendsEverythingToStandardError) {
    platform::Diagnostics& diagnostics = platform::stderrDiagnostics();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    diagnostics.out("Media has size of 7580 MB.\n");
    diagnostics.err("No such file or directory\n");
    diagnostics.log("closing drive");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(out, "");
    std::istringstream lines(err);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "Media has size of 7580 MB.");
    std::getline(lines, line);
    EXPECT_EQ(line, "No such file or directory");
    std::getline(lines, line);
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(line, parts, logLinePattern())) << line;
    EXPECT_EQ(parts[2].str(), "closing drive");
}

TEST(StderrDiagnostics, LinesFromSeveralThreadsStayWhole) {
    platform::Diagnostics& diagnostics = platform::stderrDiagnostics();
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&diagnostics, t] {
            for (int i = 0; i < 200; ++i) diagnostics.log("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    // The capture may be read only after the join, or late lines would be missing.
    for (auto& thread : threads) thread.join();
    std::istringstream lines(testing::internal::GetCapturedStderr());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ASSERT_TRUE(std::regex_match(line, logLinePattern())) << line;
        ++count;
    }
    // 4 threads times 200 lines. The message group accepts any text, so two records joined on one
    // line could still match; the count would then fall short.
    EXPECT_EQ(count, 800);
}

}  // namespace
