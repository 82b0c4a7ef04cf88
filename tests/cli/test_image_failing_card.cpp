// kelvarion-carve --image on a failing card served through the failing-card FUSE file system:
// the image holds every sector that reads and zeros for the bad ones, the map lists exactly the
// bad ones (as ddrescuelog reads it), and a copy cut short by a pulled card goes on with its map
// to the same image as a copy in one go.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "../core/loop_device.h"
#include "card_image.h"
#include "carver_run.h"
#include "failing_card.h"
#include "mounted_ext4.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kCardSectors = 3000;

CarverResult makeImage(const fs::path& source, const fs::path& image, std::vector<std::string> options = {}) {
    std::vector<std::string> args{"--image", image.string()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(source.string());
    return runCarver(args);
}

// The blocks of 512 bytes that ddrescuelog lists with one of the statuses; nothing when it
// cannot read the map.
std::optional<std::set<std::uint64_t>> listedBlocks(const fs::path& map, const std::string& statuses) {
    const auto out = runTool({"ddrescuelog", "-l" + statuses, "-b512", map.string()});
    if (!out) return std::nullopt;
    std::set<std::uint64_t> blocks;
    std::istringstream lines(*out);
    for (std::uint64_t block; lines >> block;) blocks.insert(block);
    return blocks;
}

bool ddrescuelogThere() { return runTool({"ddrescuelog", "--version"}).has_value(); }

#define SKIP_UNLESS_DDRESCUELOG()                                                                     \
    do {                                                                                              \
        if (!ddrescuelogThere()) GTEST_SKIP() << "ddrescuelog is missing (Debian package gddrescue)"; \
    } while (0)

class ImageFailingCard : public ::testing::Test {
protected:
    void SetUp() override {
        writeCard(source, kCardSectors,
                  {{fixture("jpg/ia-Samsung_Digimax_i50_MP3.jpg"), 100}, {fixture("jpg/ia-Canon_40D.jpg"), 900}});
    }

    ScratchFolder scratch;
    fs::path source = scratch / "card.img";
    fs::path image = scratch / "copy.img";
    fs::path map = scratch / "copy.map";
};

// Scattered bad sectors, a short run across a chunk boundary and a wide bad area that the first
// pass skips through: the second pass goes back for every sector passed over, so that the map
// ends with nothing left to try and exactly the bad sectors marked bad.
TEST_F(ImageFailingCard, TheImageEqualsTheCardOutsideTheBadSectorsAndTheMapListsExactlyThem) {
    SKIP_UNLESS_DDRESCUELOG();
    std::set<std::uint64_t> bad{0, 160, 1999, 2999};
    for (const auto& area : {range(250, 262), range(1000, 1299)}) bad.insert(area.begin(), area.end());
    FailingCard card(scratch.path(), source, {"--bad=" + sectorList(bad)});
    SKIP_UNLESS_SERVED(card);

    const CarverResult run = makeImage(card.device(), image, {"--map", map.string(), "--retries", "0"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find(std::to_string(bad.size()) + " bad"), std::string::npos) << run.err;
    EXPECT_EQ(readFile(image), zeroed(readFile(source), bad));
    EXPECT_EQ(listedBlocks(map, "-"), bad);
    EXPECT_EQ(listedBlocks(map, "?*/"), std::set<std::uint64_t>{});
    EXPECT_EQ(listedBlocks(map, "+")->size(), kCardSectors - bad.size());
}

// The card as a block device, through a read-only loop device, whose page cache fails a whole
// page or read-ahead window around a bad sector: still exactly the bad sectors are zero and
// counted, and every other sector of the image is the card's.
TEST_F(ImageFailingCard, ThroughAReadOnlyLoopDeviceOnlyTheBadSectorsAreLost) {
    SKIP_UNLESS_DDRESCUELOG();
    std::set<std::uint64_t> bad{1, 101, 163, 611, 612, 1203, 2047, 2999};
    for (const auto& area : {range(250, 262), range(1500, 1599)}) bad.insert(area.begin(), area.end());
    FailingCard card(scratch.path(), source, {"--bad=" + sectorList(bad)});
    SKIP_UNLESS_SERVED(card);
    const loopDevice loop(card.device(), 512, loopAccess::readOnly);
    if (!loop.valid()) GTEST_SKIP() << "needs root and losetup";

    const CarverResult run = makeImage(loop.path(), image, {"--map", map.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find(std::to_string(bad.size()) + " bad"), std::string::npos) << run.err;
    EXPECT_EQ(readFile(image), zeroed(readFile(source), bad));
    EXPECT_EQ(listedBlocks(map, "-"), bad);
    EXPECT_EQ(listedBlocks(map, "?*/"), std::set<std::uint64_t>{});
}

// The card is pulled out part-way; the copy goes on, with the same map, once it is back, and
// ends with the image and map of a copy made in one go.
TEST_F(ImageFailingCard, ACopyCutShortByAPulledCardGoesOnWithItsMapToTheSameImage) {
    SKIP_UNLESS_DDRESCUELOG();
    std::set<std::uint64_t> bad{160};
    for (const auto& area : {range(500, 530), range(2200, 2210)}) bad.insert(area.begin(), area.end());
    const std::string badOption = "--bad=" + sectorList(bad);
    {
        FailingCard card(scratch.path(), source, {badOption, "--unplug-after=12"});
        SKIP_UNLESS_SERVED(card);
        const CarverResult cut = makeImage(card.device(), image, {"--map", map.string()});
        EXPECT_EQ(cut.exitCode, 1) << cut.err;
        EXPECT_NE(cut.err.find("the drive stopped answering"), std::string::npos) << cut.err;
        EXPECT_NE(cut.err.find("run the same command again"), std::string::npos) << cut.err;
        // Part of the card is copied, the rest still to try.
        EXPECT_FALSE(listedBlocks(map, "+")->empty());
        EXPECT_FALSE(listedBlocks(map, "?")->empty());
    }
    const fs::path whole = scratch / "whole.img";
    const fs::path wholeMap = scratch / "whole.map";
    {
        FailingCard card(scratch.path(), source, {badOption});
        SKIP_UNLESS_SERVED(card);
        const CarverResult resumed = makeImage(card.device(), image, {"--map", map.string()});
        ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
        EXPECT_NE(resumed.err.find("Going on with"), std::string::npos) << resumed.err;
        const CarverResult oneGo = makeImage(card.device(), whole, {"--map", wholeMap.string()});
        ASSERT_EQ(oneGo.exitCode, 0) << oneGo.err;
    }
    EXPECT_EQ(readFile(image), readFile(whole));
    EXPECT_EQ(readFile(image), zeroed(readFile(source), bad));
    EXPECT_EQ(listedBlocks(map, "-"), bad);
    EXPECT_EQ(listedBlocks(map, "-"), listedBlocks(wholeMap, "-"));
    EXPECT_EQ(listedBlocks(map, "?*/"), std::set<std::uint64_t>{});
}

// Two cards of one size: an image begun from one does not go on from the other, which would mix
// the second card's sectors into the first's image; from its own card it goes on.
TEST_F(ImageFailingCard, AnImageGoesOnOnlyFromTheCardItWasBegunFrom) {
    const fs::path other = scratch / "other card.img";
    writeCard(other, kCardSectors,
              {{fixture("jpg/ia-Canon_40D.jpg"), 100}, {fixture("jpg/ia-Samsung_Digimax_i50_MP3.jpg"), 900}});
    // Half of the card copied, as a stopped run leaves it.
    const CarverResult whole = makeImage(source, image, {"--map", map.string()});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    const std::uint64_t halfBytes = kCardSectors / 2 * kSectorBytes;
    std::ostringstream half;
    half << "# Image: " << image.string() << "\n"
         << std::hex << "0x" << halfBytes << " ? 1\n0x0 0x" << halfBytes << " +\n0x" << halfBytes << " 0x" << halfBytes
         << " ?\n";
    const std::string halfMap = half.str();
    writeFile(map, Bytes(halfMap.begin(), halfMap.end()));
    const Bytes imageBefore = readFile(image), mapBefore = readFile(map);

    const CarverResult refused = makeImage(other, image, {"--map", map.string()});
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_NE(refused.err.find("was begun from another drive"), std::string::npos) << refused.err;
    EXPECT_EQ(readFile(image), imageBefore);
    EXPECT_EQ(readFile(map), mapBefore);

    const CarverResult resumed = makeImage(source, image, {"--map", map.string()});
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_NE(resumed.err.find("Going on with"), std::string::npos) << resumed.err;
    EXPECT_EQ(readFile(image), readFile(source));
}

// A wide bad area that answers slowly: both passes leave it once its time budget has gone by
// without a sector read, the rest of the card is copied all the same, and what was left is in
// the map as passed over, for another run.
TEST_F(ImageFailingCard, ASlowBadAreaIsLeftWithinItsBudgetAndTheRestOfTheCardIsCopied) {
    SKIP_UNLESS_DDRESCUELOG();
    const std::string area = "1000-1999";  // every read in it fails after 20 ms: 20 s sector by sector
    FailingCard card(scratch.path(), source, {"--bad=" + area, "--slow=" + area, "--delay-ms=20"});
    SKIP_UNLESS_SERVED(card);
    const CarverResult run =
        makeImage(card.device(), image, {"--map", map.string(), "--retries", "0", "--bad-area-seconds", "0.5"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("ran out of time"), std::string::npos) << run.err;
    const auto left = listedBlocks(map, "/");
    const auto bad = listedBlocks(map, "-");
    ASSERT_TRUE(left && bad);
    EXPECT_FALSE(left->empty());
    std::set<std::uint64_t> lost = *left;
    lost.insert(bad->begin(), bad->end());
    EXPECT_EQ(lost, range(1000, 1999));
    EXPECT_EQ(readFile(image), zeroed(readFile(source), range(1000, 1999)));
}

// Ctrl-C on a card that answers slowly: the copy stops with status 130 and its map saved, and the
// same command finishes the image.
TEST_F(ImageFailingCard, ACopyStoppedWithCtrlCGoesOnWithItsMap) {
    SKIP_UNLESS_DDRESCUELOG();
    const std::set<std::uint64_t> bad = range(2000, 2020);
    // Each read of the first 1536 sectors (12 chunks) takes 100 ms.
    FailingCard card(scratch.path(), source, {"--bad=" + sectorList(bad), "--slow=0-1535", "--delay-ms=100"});
    SKIP_UNLESS_SERVED(card);
    const std::vector<std::string> args{"--image", image.string(), "--map", map.string(), card.device().string()};
    CarverProcess stopped(args);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stopped.signal(SIGINT);
    const CarverResult cut = stopped.finish();
    EXPECT_EQ(cut.exitCode, 130) << cut.err;
    EXPECT_NE(cut.err.find("Stopped:"), std::string::npos) << cut.err;
    EXPECT_FALSE(listedBlocks(map, "?")->empty());

    const CarverResult resumed = runCarver(args);
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_EQ(readFile(image), zeroed(readFile(source), bad));
    EXPECT_EQ(listedBlocks(map, "-"), bad);
}

// Refusals on a plain source file: exit status 2, and nothing that was there is changed.
struct ImageScene {
    ScratchFolder scratch;
    fs::path source = scratch / "card.img";
    fs::path mine = scratch / "mine.img";      // a user's file
    fs::path mineMap = scratch / "notes.map";  // a user's file, no map
    ImageScene() {
        writeCard(source, 64, {});
        writeFile(mine, Bytes{'m', 'i', 'n', 'e'});
        writeFile(scratch / "other.img", Bytes(64 * kSectorBytes, 0));
        writeFile(mineMap, {});
        const CarverResult other =
            makeImage(source, scratch / "other.img.new", {"--map", (scratch / "other.map").string()});
        if (other.exitCode != 0) throw std::runtime_error(other.err);
        fs::create_symlink(mine, scratch / "link.img");
        // Maps that name mine.img: one of a drive of its 4 bytes, one with a gap between its areas.
        const std::string named = "# Image: " + mine.string() + "\n0x0 + 1\n";
        writeText(scratch / "small.map", named + "0x0 0x4 +\n");
        writeText(scratch / "gap.map", named + "0x0 0x2 +\n0x3 0x1 ?\n");
    }
    static void writeText(const fs::path& path, const std::string& text) {
        writeFile(path, Bytes(text.begin(), text.end()));
    }
};

struct ImageRefusal {
    const char* name;
    std::function<std::vector<std::string>(const ImageScene&)> args;
    const char* told;
};

const ImageRefusal kImageRefusals[] = {
    {"an image that is there without a map",
     [](const ImageScene& s) {
         return std::vector<std::string>{"--image", s.mine, s.source};
     },
     "no map names it"},
    {"an image that is there with a map of another image",
     [](const ImageScene& s) {
         return std::vector<std::string>{"--image", s.mine, "--map", s.scratch / "other.map", s.source};
     },
     "does not name the image"},
    {"an image that is there with a file that is no map",
     [](const ImageScene& s) {
         return std::vector<std::string>{"--image", s.mine, "--map", s.mineMap, s.source};
     },
     "cannot be read"},
    {"an image that is there with its map of a smaller drive",
     [](const ImageScene& s) {
         return std::vector<std::string>{"--image", s.mine, "--map", s.scratch / "small.map", s.source};
     },
     "are of a drive of 4 bytes"},
    {"an image that is there with a map with a gap",
     [](const ImageScene& s) {
         return std::vector<std::string>{"--image", s.mine, "--map", s.scratch / "gap.map", s.source};
     },
     "does not start where the one before ends"},
    {"a map without its image",
     [](const ImageScene& s) {
         return std::vector<std::string>{"--image", s.scratch / "new.img", "--map", s.scratch / "other.map", s.source};
     },
     "without its image"},
    {"a link as image",
     [](const ImageScene& s) {
         return std::vector<std::string>{"--image", s.scratch / "link.img", s.source};
     },
     "not a regular file"},
    {"the source as image",
     [](const ImageScene& s) {
         return std::vector<std::string>{"--image", s.source, s.source};
     },
     "lies on the drive being imaged"},
    {"an image in a folder that is not there",
     [](const ImageScene& s) {
         return std::vector<std::string>{"--image", s.scratch / "no" / "copy.img", s.source};
     },
     "is not there"},
    {"an image with OUTDIR",
     [](const ImageScene& s) {
         return std::vector<std::string>{"--image", s.scratch / "copy.img", s.source, s.scratch.path()};
     },
     "no OUTDIR"},
    {"writers with --image",
     [](const ImageScene& s) {
         return std::vector<std::string>{"--image", s.scratch / "copy.img", "--writers", "2", s.source};
     },
     "--writers do not go with it"},
    {"a map without --image",
     [](const ImageScene& s) {
         return std::vector<std::string>{"--map", s.scratch / "copy.map", s.source, s.scratch.path()};
     },
     "--map goes with --image"},
};

void PrintTo(const ImageRefusal& refusal, std::ostream* out) { *out << refusal.name; }

class ImageRefused : public ::testing::TestWithParam<ImageRefusal> {};

TEST_P(ImageRefused, WithStatus2AndNothingChanged) {
    ImageScene scene;
    const CarverResult run = runCarver(GetParam().args(scene));
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find(GetParam().told), std::string::npos) << run.err;
    EXPECT_EQ(readFile(scene.mine), (Bytes{'m', 'i', 'n', 'e'}));
    EXPECT_TRUE(readFile(scene.mineMap).empty());
    EXPECT_EQ(readFile(scene.source), readFile(scene.scratch / "other.img.new"));
    EXPECT_FALSE(fs::exists(scene.scratch / "copy.img"));
    EXPECT_FALSE(fs::exists(scene.scratch / "new.img"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageRefused, ::testing::ValuesIn(kImageRefusals), [](const auto& info) {
    std::string name;
    for (const char c : std::string(info.param.name)) name += std::isalnum(c) ? c : '_';
    return name;
});

// A file system with less room than the card: refused before anything is made there.
TEST(ImageRoom, AnImageOnAFileSystemWithoutTheCardsSizeFreeIsRefused) {
    ScratchFolder scratch;
    const fs::path small = scratch / "small";
    fs::create_directory(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
    const fs::path source = scratch / "card.img";
    writeCard(source, 4096, {});  // 2 MiB
    const CarverResult run = makeImage(source, small / "copy.img");
    const bool made = fs::exists(small / "copy.img") || fs::exists(small / "copy.img.map");
    umount(small.c_str());
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("the image needs 2 MiB"), std::string::npos) << run.err;
    EXPECT_FALSE(made);
}

// An image inside a file system that lives in the source image (mounted through a loop device)
// would be written onto the source.
TEST(ImageOnSource, AnImageInsideTheSourcesFileSystemIsRefused) {
    ScratchFolder scratch;
    const fs::path source = scratch / "ext4.img";
    const fs::path mountPoint = scratch / "mnt";
    bool made = false;
    CarverResult run;
    {
        const mountedExt4 disk(source, mountPoint, 16 << 20);
        if (disk.skipReason()) GTEST_SKIP() << *disk.skipReason();
        run = makeImage(source, mountPoint / "copy.img");
        made = fs::exists(mountPoint / "copy.img");
    }
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("lies on the drive being imaged"), std::string::npos) << run.err;
    EXPECT_FALSE(made);
}

// Run for another user through pkexec, the image and its map are that user's.
TEST(ImageOwner, TheImageAndItsMapBelongToTheInvokingUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    ScratchFolder scratch;
    const fs::path source = scratch / "card.img";
    writeCard(source, 64, {});
    setenv("PKEXEC_UID", std::to_string(nobody->pw_uid).c_str(), 1);
    const CarverResult run = makeImage(source, scratch / "copy.img");
    unsetenv("PKEXEC_UID");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const char* name : {"copy.img", "copy.img.map"}) {
        struct stat info {};
        ASSERT_EQ(lstat((scratch / name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_uid, nobody->pw_uid) << name;
    }
    EXPECT_EQ(readFile(scratch / "copy.img"), readFile(source));
}

}  // namespace
