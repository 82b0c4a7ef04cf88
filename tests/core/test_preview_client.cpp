// The preview helper through the window's client: every previewable kind of file gives a
// picture (or an audio clip its duration), a helper that aborts or hangs is replaced and
// the next file still previews, and the helper runs without rights: in the invoking user's
// name, or as nobody.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "held_requests.h"
#include "recording_diagnostics.h"
#include "results/preview_client.h"
#include "results/preview_page.h"
#include "results/preview_pool.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

const fs::path kTestingHelper = fs::path(KELVARION_TESTS_BINARY_DIR) / "KelvarionPreviewTesting";

struct OpenFile {
    explicit OpenFile(const fs::path& path) : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile() {
        if (fd >= 0) close(fd);
    }
    int fd;
};

fs::path fixture(const std::string& name) { return fs::path(KELVARION_FIXTURES_DIR) / name; }

// Distinct colours in the picture: a decoded photo or frame has many, a blank box one.
std::size_t colours(const PreviewAnswer& answer) {
    return std::set<std::uint32_t>(answer.pixels.begin(), answer.pixels.end()).size();
}

// A line "Key:\tvalues" of /proc/<pid>/status.
std::string statusLine(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(key + ":")) return line.substr(key.size() + 1);
    return {};
}

std::string squeezed(std::string text) {
    std::replace(text.begin(), text.end(), '\t', ' ');
    std::istringstream words(text);
    std::string result, word;
    while (words >> word) result += (result.empty() ? "" : " ") + word;
    return result;
}

// Whether a process of the user uid (and gid, no other groups) can look into process pid:
// its descriptors, and so the files it has open.
bool openToUser(uid_t uid, gid_t gid, pid_t pid) {
    const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
        _exit(open(descriptors.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) >= 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void writePhotoSaying(const fs::path& file, const std::string& word) {
    ::writePhotoSaying(file, fixture("jpg/ia-Canon_40D.jpg"), word);
}

std::set<pid_t> waitingOn(const fs::path& file, std::size_t count) { return ::waitingOn(std::vector{file}, count); }

// A page of the files decoded by pool on a thread of its own: the answers by slot (a slot
// never asked keeps "cannot preview" and a pid of 0) and the helper that gave each.
struct PageUnderWay {
    PageUnderWay(PreviewPool& pool, const std::vector<fs::path>& files) : answers(files.size()), pids(files.size()) {
        for (const fs::path& file : files) opened.push_back(std::make_unique<OpenFile>(file));
        page = std::thread([this, &pool] {
            pool.forEach(opened.size(), [this](std::size_t i, PreviewClient& helper) {
                answers[i] = helper.preview(opened[i]->fd, 200, 150);
                pids[i] = helper.helperPid();
                ++asked;
            });
        });
    }
    ~PageUnderWay() { finish(); }
    void finish() {
        if (page.joinable()) page.join();
    }
    std::vector<std::unique_ptr<OpenFile>> opened;
    std::vector<PreviewAnswer> answers;
    std::vector<pid_t> pids;
    std::atomic<int> asked{0};
    std::thread page;
};

struct Case {
    const char* file;
    int width, height;        // the picture in a 200 x 150 box
    std::int64_t durationMs;  // -1: a photo
};

}  // namespace

TEST(PreviewHelper, EveryPreviewableKindGivesAPictureFittedToTheBox) {
    const Case cases[] = {
        {"jpg/ia-Canon_40D.jpg", 100, 68, -1},
        {"tif/ia-Arbitro_MM_lzw.tif", 0, 0, -1},
        {"preview/made-canon40d.png", 100, 68, -1},
        {"preview/made-canon40d.gif", 100, 68, -1},
        {"preview/made-canon40d.webp", 100, 68, -1},
        {"preview/made-canon40d.heic", 100, 68, -1},
        {"preview/made-canon40d-mif1.heif", 100, 68, -1},
        {"preview/made-canon40d.avif", 100, 68, -1},
        {"avi/ff-mjpeg_320x240_3s_noaudio.avi", 200, 150, 3000},
        {"mov/ff-h264_aac_640x480_4s.mov", 200, 150, 4000},
        {"preview/made-testsrc_160x120_2s.mp4", 160, 120, 2000},
        {"preview/made-testsrc_176x144_2s.3gp", 176, 144, 2000},
        {"preview/made-testsrc_160x120_2s.mkv", 160, 120, 2000},
    };
    PreviewClient client(fs::path(KELVARION_MACOS_DIR) / "KelvarionPreview");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        OpenFile file(fixture(c.file));
        ASSERT_GE(file.fd, 0);
        const PreviewAnswer answer = client.preview(file.fd, 200, 150);
        ASSERT_EQ(answer.status, PreviewStatus::Picture);
        EXPECT_LE(answer.width, 200);
        EXPECT_LE(answer.height, 150);
        if (c.width) {
            EXPECT_EQ(answer.width, c.width);
            EXPECT_EQ(answer.height, c.height);
        }
        EXPECT_GT(colours(answer), 50u);
        if (c.durationMs < 0) {
            EXPECT_EQ(answer.durationMs, -1);
        } else {
            EXPECT_NEAR(answer.durationMs, c.durationMs, 100);
        }
    }
}

TEST(PreviewHelper, AudioClipGivesItsDurationAndOtherBytesNoPicture) {
    PreviewClient client(fs::path(KELVARION_MACOS_DIR) / "KelvarionPreview");
    OpenFile wav(fixture("preview/made-sine_440hz_2s.wav"));
    const PreviewAnswer audio = client.preview(wav.fd, 200, 150);
    EXPECT_EQ(audio.status, PreviewStatus::DurationOnly);
    EXPECT_NEAR(audio.durationMs, 2000, 50);
    EXPECT_TRUE(audio.pixels.empty());

    // Text, and a JPEG cut after its header: no picture, and the helper lives on.
    OpenFile text(fixture("ATTRIBUTION.md"));
    EXPECT_EQ(client.preview(text.fd, 200, 150).status, PreviewStatus::CannotPreview);
    const pid_t helper = client.helperPid();
    OpenFile cut(fixture("jpg/gx-trunc-kodak-c663.jpg"));
    client.preview(cut.fd, 200, 150);
    EXPECT_EQ(client.helperPid(), helper);
    // A HEIC of a few KB whose overlay asks for a canvas of gigabytes: refused, not decoded
    // until the helper's memory limit ends it.
    OpenFile overlay(fixture("preview/fuzz-heic-overlay-canvas-of-gigabytes.heic"));
    EXPECT_EQ(client.preview(overlay.fd, 200, 150).status, PreviewStatus::CannotPreview);
    EXPECT_EQ(client.helperPid(), helper);
}

TEST(PreviewHelper, AbortingOrHangingHelperIsReplacedAndTheNextFilePreviews) {
    scratchDir dir;
    std::ofstream(dir / "abort.jpg") << "\xFF\xD8\xFF\xE0KELVARION-TEST-ABORT";
    std::ofstream(dir / "hang.jpg") << "\xFF\xD8\xFF\xE0KELVARION-TEST-HANG";
    OpenFile aborting(dir / "abort.jpg"), hanging(dir / "hang.jpg");
    OpenFile photo(fixture("jpg/ia-Canon_40D.jpg"));

    PreviewClient client(kTestingHelper);
    ASSERT_EQ(client.preview(photo.fd, 200, 150).status, PreviewStatus::Picture);
    const pid_t first = client.helperPid();
    EXPECT_EQ(client.preview(aborting.fd, 200, 150).status, PreviewStatus::CannotPreview);
    EXPECT_EQ(client.helperPid(), -1);
    EXPECT_EQ(kill(first, 0), -1);  // reaped, not left as a zombie
    ASSERT_EQ(client.preview(photo.fd, 200, 150).status, PreviewStatus::Picture);
    const pid_t second = client.helperPid();
    EXPECT_NE(second, first);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.preview(hanging.fd, 200, 150).status, PreviewStatus::CannotPreview);
    EXPECT_GE(std::chrono::steady_clock::now() - start, kPreviewTimeout);
    EXPECT_EQ(kill(second, 0), -1);
    EXPECT_EQ(client.preview(photo.fd, 200, 150).status, PreviewStatus::Picture);

    // The shipped helper has no such requests: the same file is only a broken JPEG to it.
    PreviewClient shipped(fs::path(KELVARION_MACOS_DIR) / "KelvarionPreview");
    EXPECT_EQ(shipped.preview(aborting.fd, 200, 150).status, PreviewStatus::CannotPreview);
    const pid_t helper = shipped.helperPid();
    EXPECT_GT(helper, 0);
    EXPECT_EQ(shipped.preview(photo.fd, 200, 150).status, PreviewStatus::Picture);
    EXPECT_EQ(shipped.helperPid(), helper);
}

// A helper that answers a request twice: its second answer is in the socket before the next
// request, or comes in reply to it; either way it is not that request's answer, and the next
// file is asked of a new helper.
TEST(PreviewHelper, AnAnswerNobodyAskedForIsNeverTakenForTheNextRequests) {
    scratchDir dir;
    writePhotoSaying(dir / "twice.jpg", "KELVARION-TEST-TWICE");
    OpenFile twice(dir / "twice.jpg"), wav(fixture("preview/made-sine_440hz_2s.wav"));
    OpenFile other(fixture("jpg/ia-Kodak_CX7530.jpg"));

    PreviewClient client(kTestingHelper);
    ASSERT_EQ(client.preview(twice.fd, 200, 150).status, PreviewStatus::Picture);
    const PreviewAnswer audio = client.preview(wav.fd, 200, 150);
    EXPECT_NE(audio.status, PreviewStatus::Picture);  // never the photo's second answer
    EXPECT_TRUE(audio.pixels.empty());
    const PreviewAnswer next = client.preview(other.fd, 80, 80);
    EXPECT_EQ(next.status, PreviewStatus::Picture);
    EXPECT_EQ(next.durationMs, -1);

    // The old answer in reply to the next request, every time.
    writePhotoSaying(dir / "late.jpg", "KELVARION-TEST-LATE");
    OpenFile late(dir / "late.jpg");
    ASSERT_EQ(client.preview(late.fd, 200, 150).status, PreviewStatus::Picture);
    const pid_t answeredLate = client.helperPid();
    EXPECT_EQ(client.preview(wav.fd, 200, 150).status, PreviewStatus::DurationOnly);
    EXPECT_NE(client.helperPid(), answeredLate);
    EXPECT_EQ(kill(answeredLate, 0), -1);
}

TEST(PreviewHelper, InterruptEndsAHangingRequestAtOnce) {
    scratchDir dir;
    std::ofstream(dir / "hang.jpg") << "\xFF\xD8\xFF\xE0KELVARION-TEST-HANG";
    OpenFile hanging(dir / "hang.jpg"), photo(fixture("jpg/ia-Canon_40D.jpg"));
    PreviewClient client(kTestingHelper);
    const auto start = std::chrono::steady_clock::now();
    std::thread page([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        client.interrupt();
    });
    EXPECT_EQ(client.preview(hanging.fd, 200, 150).status, PreviewStatus::CannotPreview);
    page.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(client.preview(photo.fd, 200, 150).status, PreviewStatus::Picture);
    client.interrupt();  // nothing under way: changes nothing
    EXPECT_EQ(client.preview(photo.fd, 200, 150).status, PreviewStatus::Picture);
}

// While the stop it is given is set, a request is refused unsent: a page that is no longer
// wanted asks for nothing more, not even between its check and its request.
TEST(PreviewHelper, RequestsWhileStoppedGiveNoPicture) {
    std::atomic<bool> stopped{true};
    PreviewClient client(fs::path(KELVARION_MACOS_DIR) / "KelvarionPreview", platform::systemDiagnostics(), &stopped);
    OpenFile photo(fixture("jpg/ia-Canon_40D.jpg"));
    EXPECT_EQ(client.preview(photo.fd, 200, 150).status, PreviewStatus::CannotPreview);
    stopped = false;
    EXPECT_EQ(client.preview(photo.fd, 200, 150).status, PreviewStatus::Picture);
}

TEST(PreviewHelper, MissingHelperGivesNoPictureAndNoCrash) {
    PreviewClient client("/nonexistent/KelvarionPreview");
    OpenFile photo(fixture("jpg/ia-Canon_40D.jpg"));
    EXPECT_EQ(client.preview(photo.fd, 200, 150).status, PreviewStatus::CannotPreview);
    EXPECT_EQ(client.preview(photo.fd, 200, 150).status, PreviewStatus::CannotPreview);
}

TEST(PreviewHelper, RunsAsTheInvokingUserWithLimitsAndNothingInherited) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start the helper as another user";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    const std::string uid = std::to_string(nobody->pw_uid);
    const std::string gid = std::to_string(nobody->pw_gid);
    setenv("PKEXEC_UID", uid.c_str(), 1);
    // A descriptor of the window that must not reach the helper.
    OpenFile secret(fixture("ATTRIBUTION.md"));

    PreviewClient client(fs::path(KELVARION_MACOS_DIR) / "KelvarionPreview");
    OpenFile photo(fixture("jpg/ia-Canon_40D.jpg"));
    const PreviewAnswer answer = client.preview(photo.fd, 200, 150);
    unsetenv("PKEXEC_UID");
    ASSERT_EQ(answer.status, PreviewStatus::Picture);
    const pid_t helper = client.helperPid();
    ASSERT_GT(helper, 0);

    EXPECT_EQ(squeezed(statusLine(helper, "Uid")), uid + " " + uid + " " + uid + " " + uid);
    EXPECT_EQ(squeezed(statusLine(helper, "Gid")), gid + " " + gid + " " + gid + " " + gid);
    EXPECT_EQ(squeezed(statusLine(helper, "Groups")), gid);
    EXPECT_EQ(squeezed(statusLine(helper, "NoNewPrivs")), "1");

    const fs::path proc = "/proc/" + std::to_string(helper);
    std::set<std::string> fds;
    for (const auto& entry : fs::directory_iterator(proc / "fd")) fds.insert(entry.path().filename());
    EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2", "3"}));
    EXPECT_EQ(fs::read_symlink(proc / "fd" / "0"), "/dev/null");
    EXPECT_EQ(fs::file_size(proc / "environ"), 0u);

    // Per request a few seconds of processor time, within a hard limit for the helper's life.
    std::ifstream limits(proc / "limits");
    const std::string text = squeezed(std::string((std::istreambuf_iterator<char>(limits)), {}));
    const auto cpu = text.find("Max cpu time ");
    ASSERT_NE(cpu, std::string::npos) << text;
    std::istringstream cpuLimits(text.substr(cpu + 13));
    long soft = 0, hard = 0;
    cpuLimits >> soft >> hard;
    EXPECT_EQ(hard, static_cast<long>(kPreviewCpuSecondsPerHelper));
    EXPECT_GE(soft, kPreviewCpuSecondsPerRequest);
    EXPECT_LE(soft, kPreviewCpuSecondsPerRequest + 5);
    if (kPreviewLimitsAddressSpace) {
        EXPECT_NE(text.find("Max address space " + std::to_string(kPreviewAddressSpace)), std::string::npos) << text;
    }
}

namespace {

// Who the helper must run as, by the invoking user the window is told of and where the
// bundle lies.
struct RightsCase {
    const char* what;
    std::vector<std::pair<const char*, std::string>> variables;
    fs::path helper;
    std::string gid, groups;
};

// The cases for program, whose copy in a folder of root's that nobody cannot enter is put
// under dir. Needs the user nobody.
std::vector<RightsCase> rightsCases(const fs::path& program, const scratchDir& dir) {
    const passwd* nobody = getpwnam("nobody");
    const group* nogroup = getgrnam("nogroup");
    const std::string uid = std::to_string(nobody->pw_uid);
    const std::string gid = std::to_string(nobody->pw_gid);
    const std::string nogroupGid = std::to_string(nogroup ? nogroup->gr_gid : nobody->pw_gid);
    const fs::path closed = dir / "closed";
    const fs::path closedHelper = closed / "Kelvarion.app" / "Contents" / "MacOS" / program.filename();
    fs::create_directories(closedHelper.parent_path());
    fs::copy_file(program, closedHelper);
    fs::permissions(closed, fs::perms::owner_all);
    return {
        {"for the user pkexec names", {{"PKEXEC_UID", uid}}, program, gid, gid},
        {"for the user sudo names", {{"SUDO_UID", uid}, {"SUDO_GID", gid}}, program, gid, gid},
        {"for no invoking user", {}, program, nogroupGid, ""},
        {"for root through pkexec", {{"PKEXEC_UID", "0"}}, program, nogroupGid, ""},
        {"from a bundle that its user cannot reach", {{"PKEXEC_UID", uid}}, closedHelper, gid, gid},
        {"as nobody from a bundle that nobody cannot reach", {}, closedHelper, nogroupGid, ""},
    };
}

void setInvokingUser(const RightsCase& c) {
    for (const char* name : {"PKEXEC_UID", "SUDO_UID", "SUDO_GID"}) unsetenv(name);
    for (const auto& [name, value] : c.variables) setenv(name, value.c_str(), 1);
}

void clearInvokingUser() {
    for (const char* name : {"PKEXEC_UID", "SUDO_UID", "SUDO_GID"}) unsetenv(name);
}

// Not root, no capability in any set, no new privileges, and closed even to another
// process of its own user.
void expectWithoutRights(pid_t helper, const RightsCase& c) {
    const passwd* nobody = getpwnam("nobody");
    const std::string uid = std::to_string(nobody->pw_uid);
    EXPECT_EQ(squeezed(statusLine(helper, "Uid")), uid + " " + uid + " " + uid + " " + uid);
    EXPECT_EQ(squeezed(statusLine(helper, "Gid")), c.gid + " " + c.gid + " " + c.gid + " " + c.gid);
    EXPECT_EQ(squeezed(statusLine(helper, "Groups")), c.groups);
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"})
        EXPECT_EQ(squeezed(statusLine(helper, set)), "0000000000000000") << set;
    EXPECT_EQ(squeezed(statusLine(helper, "NoNewPrivs")), "1");
    EXPECT_FALSE(openToUser(nobody->pw_uid, nobody->pw_gid, helper));
}

}  // namespace

// Whoever the window runs for, and wherever its bundle lies, the helper has no rights.
TEST(PreviewHelper, NeverRunsWithRights) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the window's rights are what the helper must not keep";
    if (!getpwnam("nobody")) GTEST_SKIP() << "no user nobody";
    scratchDir dir;
    OpenFile photo(fixture("jpg/ia-Canon_40D.jpg"));
    for (const RightsCase& c : rightsCases(fs::path(KELVARION_MACOS_DIR) / "KelvarionPreview", dir)) {
        SCOPED_TRACE(c.what);
        setInvokingUser(c);
        PreviewClient client(c.helper);
        const PreviewAnswer answer = client.preview(photo.fd, 200, 150);
        clearInvokingUser();
        ASSERT_EQ(answer.status, PreviewStatus::Picture);
        const pid_t helper = client.helperPid();
        ASSERT_GT(helper, 0);
        expectWithoutRights(helper, c);
    }
}

// Previews twice as root without the rights to change its ids (as in a container that
// withholds them), and ends with 0 when neither gives a picture and one log line says why;
// the log lines go to standard error, in brackets.
[[noreturn]] void previewWithoutTheRightToChangeUser() {
    for (const char* name : {"PKEXEC_UID", "SUDO_UID", "SUDO_GID"}) unsetenv(name);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[2] = {};
    syscall(SYS_capget, &header, sets);
    const auto withhold = ~((1u << CAP_SETUID) | (1u << CAP_SETGID));
    sets[0].effective &= withhold;
    sets[0].permitted &= withhold;
    if (syscall(SYS_capset, &header, sets) != 0) _exit(2);
    recordingDiagnostics diagnostics;
    PreviewClient client(fs::path(KELVARION_MACOS_DIR) / "KelvarionPreview", diagnostics);
    OpenFile photo(fixture("jpg/ia-Canon_40D.jpg"));
    const bool none = client.preview(photo.fd, 200, 150).status == PreviewStatus::CannotPreview &&
                      client.preview(photo.fd, 200, 150).status == PreviewStatus::CannotPreview;
    for (const std::string& line : diagnostics.logLines) std::fprintf(stderr, "[%s]\n", line.c_str());
    _exit(none && diagnostics.logLines.size() == 1 ? 0 : 1);
}

// No user to run the helper as, or rights that cannot be given up: every file gets the
// placeholder, and the log says why, once.
TEST(PreviewHelper, WithoutAUserToRunAsNothingPreviewsAndTheReasonIsToldOnce) {
    const platform::InvokingUser root{0, 0, "root", "/root", false};
    std::string problem;
    EXPECT_FALSE(previewHelperUser(root, "kelvarion-no-such-user", problem));
    EXPECT_EQ(problem, "the user database has no user kelvarion-no-such-user to run the preview helper as");
    EXPECT_FALSE(previewHelperUser(root, "root", problem));
    EXPECT_EQ(problem, "the user root is root here: the preview helper never runs as root");
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    const auto fallback = previewHelperUser(root, kPreviewFallbackUser, problem);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->uid, nobody->pw_uid);
    EXPECT_TRUE(fallback->groups.empty());

    if (geteuid() != 0) GTEST_SKIP() << "needs root to take away the right to change user";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(previewWithoutTheRightToChangeUser(), ::testing::ExitedWithCode(0),
                "^\\[no previews: the preview helper cannot give up the rights of this program to run as nobody \\(uid "
                "[0-9]+\\): Operation not permitted\\]\n$");
}

// A page of holding requests on a pool of three: three requests are held at once, each by
// a helper of its own, and the rest of the page follows once they are let go.
TEST(PreviewPool, DecodesTheSlotsOfAPageSideBySide) {
    scratchDir dir;
    writePhotoSaying(dir / "hold.jpg", "KELVARION-TEST-HOLD");
    FileGate gate(dir / "hold.jpg");
    ASSERT_TRUE(gate.locked);
    PreviewPool pool(kTestingHelper, 3);
    ASSERT_EQ(pool.size(), 3u);
    const fs::path photo = fixture("jpg/ia-Canon_40D.jpg");
    PageUnderWay page(pool, {dir / "hold.jpg", dir / "hold.jpg", dir / "hold.jpg", photo, photo, photo});
    const std::set<pid_t> held = waitingOn(dir / "hold.jpg", 3);
    EXPECT_EQ(held.size(), 3u);
    gate.release();
    page.finish();
    for (const PreviewAnswer& answer : page.answers) EXPECT_EQ(answer.status, PreviewStatus::Picture);
    EXPECT_EQ(std::set<pid_t>(page.pids.begin(), page.pids.end()), held);
}

// Every helper of a pool is started as a single one is: no rights, whoever the window runs
// for and wherever its bundle lies.
TEST(PreviewPool, NoHelperOfThePoolRunsWithRights) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the window's rights are what the helper must not keep";
    if (!getpwnam("nobody")) GTEST_SKIP() << "no user nobody";
    scratchDir dir;
    writePhotoSaying(dir / "hold.jpg", "KELVARION-TEST-HOLD");
    for (const RightsCase& c : rightsCases(kTestingHelper, dir)) {
        SCOPED_TRACE(c.what);
        setInvokingUser(c);
        FileGate gate(dir / "hold.jpg");
        ASSERT_TRUE(gate.locked);
        PreviewPool pool(c.helper, 3);
        PageUnderWay page(pool, {dir / "hold.jpg", dir / "hold.jpg", dir / "hold.jpg"});
        const std::set<pid_t> held = waitingOn(dir / "hold.jpg", 3);
        EXPECT_EQ(held.size(), 3u);
        for (const pid_t helper : held) expectWithoutRights(helper, c);
        gate.release();
        page.finish();
        clearInvokingUser();
        for (const PreviewAnswer& answer : page.answers) EXPECT_EQ(answer.status, PreviewStatus::Picture);
    }
}

// A helper that aborts or hangs costs its own slot, one that answers twice (at once or in
// reply to its next request) none; the other slots get their pictures, and the next page
// finds every helper working.
TEST(PreviewPool, AFailingHelperCostsOnlyItsSlot) {
    scratchDir dir;
    std::ofstream(dir / "abort.jpg") << "\xFF\xD8\xFF\xE0KELVARION-TEST-ABORT";
    std::ofstream(dir / "hang.jpg") << "\xFF\xD8\xFF\xE0KELVARION-TEST-HANG";
    writePhotoSaying(dir / "twice.jpg", "KELVARION-TEST-TWICE");
    writePhotoSaying(dir / "late.jpg", "KELVARION-TEST-LATE");
    const fs::path photo = fixture("jpg/ia-Canon_40D.jpg"), wav = fixture("preview/made-sine_440hz_2s.wav");
    PreviewPool pool(kTestingHelper, 3);
    {
        PageUnderWay page(
            pool, {dir / "abort.jpg", photo, dir / "hang.jpg", dir / "twice.jpg", dir / "late.jpg", wav, photo, wav});
        page.finish();
        const PreviewStatus expected[] = {PreviewStatus::CannotPreview, PreviewStatus::Picture,
                                          PreviewStatus::CannotPreview, PreviewStatus::Picture,
                                          PreviewStatus::Picture,       PreviewStatus::DurationOnly,
                                          PreviewStatus::Picture,       PreviewStatus::DurationOnly};
        for (std::size_t i = 0; i < page.answers.size(); ++i) EXPECT_EQ(page.answers[i].status, expected[i]) << i;
    }
    PageUnderWay next(pool, std::vector<fs::path>(6, photo));
    next.finish();
    for (const PreviewAnswer& answer : next.answers) EXPECT_EQ(answer.status, PreviewStatus::Picture);
}

// A page that is no longer wanted: interrupt ends the requests under way, all at once, and
// no further slot is asked for; after resume the helpers, replaced, decode the next page.
TEST(PreviewPool, InterruptEndsEveryRequestOfThePageAtOnce) {
    scratchDir dir;
    writePhotoSaying(dir / "hold.jpg", "KELVARION-TEST-HOLD");
    FileGate gate(dir / "hold.jpg");
    ASSERT_TRUE(gate.locked);
    PreviewPool pool(kTestingHelper, 3);
    PageUnderWay page(pool, std::vector<fs::path>(5, dir / "hold.jpg"));
    const std::set<pid_t> held = waitingOn(dir / "hold.jpg", 3);
    ASSERT_EQ(held.size(), 3u);
    pool.interrupt();
    // A request that the interrupt missed would now be answered with the picture.
    gate.release();
    page.finish();
    EXPECT_EQ(page.asked, 3);
    for (const PreviewAnswer& answer : page.answers) EXPECT_EQ(answer.status, PreviewStatus::CannotPreview);
    for (const pid_t helper : held) EXPECT_EQ(kill(helper, 0), -1);  // killed and reaped

    PageUnderWay refused(pool, {fixture("jpg/ia-Canon_40D.jpg")});
    refused.finish();
    EXPECT_EQ(refused.asked, 0);  // still interrupted until resumed
    pool.resume();
    PageUnderWay next(pool, std::vector<fs::path>(4, fixture("jpg/ia-Canon_40D.jpg")));
    next.finish();
    for (const PreviewAnswer& answer : next.answers) EXPECT_EQ(answer.status, PreviewStatus::Picture);
}

// One helper per slot of a page at most, one core left to the window, 1.5 GiB of available
// memory for each, and never none.
TEST(PreviewPool, HasAsManyHelpersAsTheCoresAndTheMemoryAllow) {
    constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
    struct Machine {
        unsigned cores;
        std::uint64_t memory;
        std::size_t helpers;
    };
    const Machine machines[] = {
        {0, 64 * GiB, 1},  {1, 64 * GiB, 1}, {2, 64 * GiB, 1}, {4, 64 * GiB, 3}, {8, 64 * GiB, 6},
        {64, 64 * GiB, 6}, {8, 4 * GiB, 2},  {8, GiB, 1},      {8, 0, 1},
    };
    for (const Machine& m : machines)
        EXPECT_EQ(previewHelpersFor(m.cores, m.memory), m.helpers) << m.cores << " cores, " << m.memory << " bytes";
    EXPECT_EQ(previewHelpersFor(8, kPreviewMemoryPerHelper * 3 - 1), 2u);

    EXPECT_EQ(availableMemoryIn("MemTotal:       16303412 kB\nMemFree:         1040396 kB\n"
                                "MemAvailable:    9876543 kB\nBuffers:          312172 kB\n"),
              std::uint64_t{9876543} * 1024);
    EXPECT_EQ(availableMemoryIn("MemTotal:       16303412 kB\n"), 0u);
    EXPECT_EQ(availableMemoryIn("MemAvailable: lots\n"), 0u);
    const std::size_t here = previewHelpersForThisMachine();
    EXPECT_GE(here, 1u);
    EXPECT_LE(here, static_cast<std::size_t>(kPageSize));
}
