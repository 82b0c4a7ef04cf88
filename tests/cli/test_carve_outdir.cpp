// kelvarion-carve's OUTDIR: a folder that is there is carved into as it stands, and carving
// stops while its file system still has room and inodes left for everyone else.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "carver_run.h"
#include "failing_card.h"
#include "mounted_ext4.h"
#include "support/card_image.h"

namespace fs = std::filesystem;
using namespace testSupport;

namespace {

constexpr gid_t kOtherGroup = 50;  // any group but root's

struct OutdirCase {
    const char* name;
    bool throughALink;
};

class OutdirAsItStands : public ::testing::TestWithParam<OutdirCase> {};

TEST_P(OutdirAsItStands, KeepsItsModeAndGroup) {
    ScratchFolder scratch;
    writeCard(scratch / "card.img", 200, {{fixture("jpg/ia-Canon_40D.jpg"), 10}});
    const fs::path folder = scratch / "shared";
    fs::create_directory(folder);
    ASSERT_EQ(chown(folder.c_str(), geteuid(), kOtherGroup), 0) << std::strerror(errno);
    ASSERT_EQ(chmod(folder.c_str(), 02775), 0);
    fs::path outdir = folder;
    if (GetParam().throughALink) {
        outdir = scratch / "link";
        fs::create_directory_symlink(folder, outdir);
    }

    const CarverResult run = runCarver({(scratch / "card.img").string(), outdir.string()});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 02775u);
    EXPECT_EQ(info.st_gid, kOtherGroup);
    EXPECT_TRUE(fs::is_regular_file(folder / "File0001.JPG"));
    EXPECT_EQ(fs::is_symlink(outdir), GetParam().throughALink);
}

INSTANTIATE_TEST_SUITE_P(Folders, OutdirAsItStands,
                         ::testing::Values(OutdirCase{"AnEmptyFolder", false}, OutdirCase{"ALinkToIt", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// An ext4 file system of 200 MiB on a loop device, with 5 % reserved for root. Needs root,
// losetup and mkfs.ext4; skipped where they are missing.
class SmallExt4 : public ::testing::Test {
protected:
    // False, the test skipped, where the file system could not be made.
    bool mountWith(std::vector<std::string> mkfsOptions) {
        mkfsOptions.insert(mkfsOptions.begin(), {"-m", "5"});
        disk.emplace(image, mountPoint, 200 * 1024 * 1024, mkfsOptions);
        if (!disk->skipReason()) return true;
        [this] { GTEST_SKIP() << *disk->skipReason(); }();
        return false;
    }
    std::uint64_t availableBytes() const {
        struct statvfs info {};
        statvfs(mountPoint.c_str(), &info);
        return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    }

    ScratchFolder scratch;
    fs::path image = scratch / "ext4.img";
    fs::path mountPoint = scratch / "mnt";
    std::optional<mountedExt4> disk;
};

constexpr std::uint64_t kMiB = 1024 * 1024;

// Ten files of 2 MiB each.
std::vector<std::uint64_t> writeTwentyMiBCard(const fs::path& card) {
    std::vector<Placement> files;
    std::vector<std::uint64_t> headers;
    for (std::uint64_t i = 0; i < 10; ++i) {
        headers.push_back(i * 4096);
        files.push_back({fixture("jpg/ia-Kodak_CX7530.jpg"), headers.back()});
    }
    writeCard(card, 10 * 4096, files);
    return headers;
}

TEST_F(SmallExt4, CarvingStopsWhileUsersStillHave64MiB) {
    if (!mountWith({})) return;
    // Leaves 72 MiB for users: room for about four of the ten files before the reserve.
    const fs::path filler = mountPoint / "filler";
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(posix_fallocate(fd, 0, static_cast<off_t>(availableBytes() - 72 * kMiB)), 0);
    close(fd);
    const fs::path card = scratch / "card.img";
    writeTwentyMiBCard(card);

    const CarverResult run = runCarver({"--ends", "positional", card.string(), (mountPoint / "recovered").string()});

    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("less than 64 MiB left free"), std::string::npos) << run.err;
    const auto rows = outputRows(run.out);
    EXPECT_GE(rows.size(), 3u) << run.out;
    EXPECT_LE(rows.size(), 5u) << run.out;
    EXPECT_GE(availableBytes(), 62 * kMiB);  // and root's reserve untouched besides
}

TEST_F(SmallExt4, CarvingStopsWhileInodesAreLeft) {
    if (!mountWith({"-N", "64"})) return;
    const fs::path card = scratch / "card.img";
    writeTwentyMiBCard(card);

    const CarverResult run = runCarver({"--ends", "positional", card.string(), (mountPoint / "recovered").string()});

    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("free inodes left"), std::string::npos) << run.err;
    EXPECT_TRUE(outputRows(run.out).empty()) << run.out;
}

TEST_F(SmallExt4, AMountPointIsCarvedIntoAsItStands) {
    if (!mountWith({})) return;
    fs::remove(mountPoint / "lost+found");
    const fs::path card = scratch / "card.img";
    const auto headers = writeTwentyMiBCard(card);

    const CarverResult run = runCarver({"--ends", "positional", card.string(), mountPoint.string()});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(outputRows(run.out).size(), headers.size()) << run.out;
    EXPECT_EQ(readFile(mountPoint / "File0001.JPG"), positionalCut(card, headers, 0));
}

// Waits until path is there; false after 20 s.
bool appears(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Another local user swaps a folder on OUTDIR's way for a link (to the card's mount, say) once
// OUTDIR has been checked: the carved files go into the folder that was checked and made, never
// where the link leads, and the summary names where that folder is now.
TEST(HeldOutdir, AFolderSwappedAfterTheCheckReceivesNothing) {
    ScratchFolder scratch;
    const Bytes photo = fixture("jpg/ia-Canon_40D.jpg");
    writeCard(scratch / "card.img", 200, {{photo, 10}});
    // SOURCE is opened a second time just after OUTDIR's check: held there until the swap.
    const fs::path gate = scratch / "gate";
    FailingCard card(scratch.path(), scratch / "card.img", {"--hold-open=2," + gate.string()});
    SKIP_UNLESS_SERVED(card);
    const fs::path shared = scratch / "shared", moved = scratch / "shared.moved", elsewhere = scratch / "card-mount";
    fs::create_directories(shared);
    fs::create_directories(elsewhere / "recovered");

    CarverProcess carver({card.device().string(), (shared / "recovered").string()});
    ASSERT_TRUE(appears(gate.string() + ".waiting"));
    fs::rename(shared, moved);
    fs::create_directory_symlink(elsewhere, shared);
    writeFile(gate, {});
    const CarverResult run = carver.finish();

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::is_empty(elsewhere / "recovered"));
    EXPECT_TRUE(readFile(moved / "recovered" / "File0001.JPG") == photo);
    EXPECT_NE(run.err.find("carved into " + (moved / "recovered").string() + "\n"), std::string::npos) << run.err;
}

// OUTDIR renamed away mid-scan and another folder put in its place: the files go on into the
// folder that the carving began in, and the summary names that folder, not the new one.
TEST(HeldOutdir, TheSummaryNamesTheFolderTheFilesWentTo) {
    ScratchFolder scratch;
    writeCard(scratch / "card.img", 2000,
              {{fixture("jpg/ia-Canon_40D.jpg"), 10}, {fixture("jpg/ia-Kodak_CX7530.jpg"), 1000}});
    // The last sectors stall the scan long enough for the swap.
    FailingCard card(scratch.path(), scratch / "card.img",
                     {"--slow=" + sectorList(range(1990, 1999)), "--delay-ms=2000"});
    SKIP_UNLESS_SERVED(card);
    const fs::path outdir = scratch / "recovered", moved = scratch / "moved";

    CarverProcess carver({"--types", "JPG", card.device().string(), outdir.string()});
    ASSERT_TRUE(carver.waitForLines(1));
    fs::rename(outdir, moved);
    fs::create_directory(outdir);
    const CarverResult run = carver.finish();

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(outputRows(run.out).size(), 2u) << run.out;
    EXPECT_TRUE(fs::is_empty(outdir));
    EXPECT_TRUE(fs::is_regular_file(moved / "File0002.JPG"));
    EXPECT_NE(run.err.find("carved into " + moved.string() + "\n"), std::string::npos) << run.err;
}

}  // namespace
