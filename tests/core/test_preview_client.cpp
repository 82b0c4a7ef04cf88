// The preview helper through the window's client: every previewable kind of file gives a
// picture (or an audio clip its duration), a helper that aborts or hangs is replaced and
// the next file still previews, and the helper runs in the invoking user's name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "results/preview_client.h"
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
// request, or comes in reply to it; either way it is not that request's answer.
TEST(PreviewHelper, AnAnswerNobodyAskedForIsNeverTakenForTheNextRequests) {
    scratchDir dir;
    // The photo with a comment segment right after its start marker that asks for two answers.
    const std::string photo = [] {
        std::ifstream in(fixture("jpg/ia-Canon_40D.jpg"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    const std::string word = "KELVARION-TEST-TWICE";
    const std::string comment = std::string("\xFF\xFE\x00", 3) + static_cast<char>(word.size() + 2) + word;
    std::ofstream(dir / "twice.jpg", std::ios::binary) << photo.substr(0, 2) + comment + photo.substr(2);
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
