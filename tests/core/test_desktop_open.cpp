/*
 * Tests how a command is launched to open a file or address on the desktop, by swapping in a shell
 * script that records what it was given. The fixture installs that script before each test and
 * puts the former command back afterwards. A test calls the opener, then reads the record file,
 * which appears some time later because the opener does not wait for the script. Other tests use
 * failing commands, or watch a descriptor that tells when the command has ended.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop_open.h"

namespace fs = std::filesystem;

namespace {

// Puts a recorder in place of the desktop opener: a shell that writes its identity,
// environment and arguments (one per line) to a file, published by rename once complete.
class DesktopOpen : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = platform::desktopOpenCommand();
        char pattern[] = "/var/tmp/kelvarion-open-XXXXXX";
        // mkdtemp replaces the XXXXXX in the array itself, so pattern must be a writable array and
        // holds the real path only after this call.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The recorder may run as another user when the opener drops to the invoking user.
        chmod(dir_.c_str(), 0777);
        record_ = dir_ / "record";
        // After -c and the script, sh takes "recorder" as $0, the record path as $1 and the
        // descriptor number as $2. The opener appends its argument after these, so once shift 2
        // has run, "$@" holds just what the opener added. One argument gives eight lines: 0 uid, 1
        // groups, 2 working directory, 3 to 5 HOME, USER and LOGNAME, 6 descriptor state, 7 the
        // argument.
        platform::setDesktopOpenCommand({"/bin/sh", "-c",
                                         "out=\"$1\"; fd=\"$2\"; shift 2; {"
                                         " id -u; id -G; pwd; echo \"HOME=$HOME\"; echo \"USER=$USER\";"
                                         " echo \"LOGNAME=$LOGNAME\";"
                                         " if [ -e /proc/$$/fd/$fd ]; then echo fd-leaked; else echo fd-closed; fi;"
                                         " printf '%s\\n' \"$@\"; } > \"$out.part\" && mv \"$out.part\" \"$out\"",
                                         "recorder", record_.string(), std::to_string(openFd_)});
    }
    void TearDown() override {
        platform::setDesktopOpenCommand(saved_);
        unsetenv("PKEXEC_UID");
        fs::remove_all(dir_);
        close(openFd_);
    }

    // The recorder's lines, waiting for the detached process to finish.
    std::vector<std::string> recorded() {
        // Waits at most 200 times 25 ms, about 5 seconds. On timeout the file cannot be read and
        // the result is empty, so callers check the size before indexing.
        for (int i = 0; i < 200 && !fs::exists(record_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::ifstream in(record_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // A descriptor opened without close-on-exec, which must not reach the opener.
    int openFd_ = open("/dev/null", O_RDONLY);
    std::vector<std::string> saved_;
    fs::path dir_, record_;
};

}  // namespace

TEST_F(DesktopOpen, DefaultCommandIsXdgOpen) {
    platform::setDesktopOpenCommand(saved_);
    EXPECT_EQ(platform::desktopOpenCommand(), std::vector<std::string>{"xdg-open"});
}

TEST_F(DesktopOpen, ArgumentReachesTheCommandVerbatimAsOneArgument) {
    const std::string tricky = "/var/tmp/a folder/$(touch pwned); `id` & echo \"x\" | cat *";
    ASSERT_TRUE(platform::openInDesktop(tricky));
    const auto lines = recorded();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], std::to_string(getuid()));
    EXPECT_EQ(lines[6], "fd-closed");
    EXPECT_EQ(lines[7], tricky);
    // If a shell had expanded the argument, touch would have left this file in its working
    // directory, so both likely places are checked.
    EXPECT_FALSE(fs::exists(dir_ / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(DesktopOpen, RefusesArgumentsThatReadAsOptionsOrAreEmpty) {
    for (const char* arg : {"-x", "--help", "-", ""}) {
        SCOPED_TRACE(arg);
        EXPECT_FALSE(platform::openInDesktop(arg));
    }
    // A wrongly started recorder would write its file a little later, so checking at once could
    // pass by mistake.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(record_));
}

TEST_F(DesktopOpen, ReportsACommandThatCannotStart) {
    for (const char* program : {"/nonexistent/opener", "kelvarion-no-such-opener"}) {
        SCOPED_TRACE(program);
        platform::setDesktopOpenCommand({program});
        EXPECT_FALSE(platform::openInDesktop("https://example.org/"));
    }
}

TEST_F(DesktopOpen, LeavesNoChildProcessBehind) {
    ASSERT_TRUE(platform::openInDesktop("https://example.org/"));
    ASSERT_FALSE(recorded().empty());
    // With WNOHANG, 0 would mean a child still running and a positive value a zombie just reaped;
    // -1 with ECHILD means there are no children at all.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// xdg-open that is there but opens nothing tells so only by its exit status.
TEST_F(DesktopOpen, TellsHowTheCommandEnded) {
    struct Case {
        const char* script;
        bool failed;
    };
    // The last case ends by a signal, so it has no exit code and must still count as a failure.
    const Case cases[] = {{"exit 0", false}, {"exit 3", true}, {"exit 4", true}, {"kill -9 $$", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        platform::setDesktopOpenCommand({"/bin/sh", "-c", c.script});
        const int ended = platform::startInDesktop("https://example.org/");
        // poll ignores negative descriptors, so a failed start would otherwise show up as a 10
        // second timeout.
        ASSERT_GE(ended, 0);
        pollfd ready{ended, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 10000), 1);
        EXPECT_EQ(platform::desktopOpenerFailed(ended), c.failed);
        // The descriptor belongs to the caller, which closes it after asking for the result.
        close(ended);
    }
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // An opener that cannot start at all gives no descriptor.
    platform::setDesktopOpenCommand({"/nonexistent/opener"});
    EXPECT_EQ(platform::startInDesktop("https://example.org/"), -1);
}

TEST_F(DesktopOpen, WhenElevatedRunsAsTheInvokingUserInTheirSession) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to change user";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // Copied into strings at once, as getpwnam returns static storage that a later lookup may
    // overwrite.
    const std::string uid = std::to_string(nobody->pw_uid);
    const std::string gid = std::to_string(nobody->pw_gid);
    const std::string home = nobody->pw_dir;
    ASSERT_EQ(setenv("PKEXEC_UID", uid.c_str(), 1), 0);

    ASSERT_TRUE(platform::openInDesktop("https://example.org/ilink.asp?id=8&vid=5.70"));
    const auto lines = recorded();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], uid);
    EXPECT_EQ(lines[1], gid);  // root's groups are gone
    // The account's home directory may not exist; the command then starts in / while HOME keeps
    // the listed path.
    EXPECT_EQ(lines[2], fs::exists(home) ? home : "/");
    EXPECT_EQ(lines[3], "HOME=" + home);
    EXPECT_EQ(lines[4], "USER=nobody");
    EXPECT_EQ(lines[5], "LOGNAME=nobody");
    EXPECT_EQ(lines[7], "https://example.org/ilink.asp?id=8&vid=5.70");
}
