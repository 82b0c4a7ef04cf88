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
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "../core/loop_device.h"
#include "carver_run.h"
#include "failing_card.h"
#include "image_run.h"
#include "mounted_ext4.h"
#include "support/card_image.h"

namespace fs = std::filesystem;
using namespace testSupport;

namespace {

constexpr std::uint64_t kCardSectors = 3000;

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

// Carving the image made of a failing card: the map beside it says which sectors are the
// copy's zeros, so the carve counts them and marks the file that holds them, as a carve of
// the card itself does; without the map the same image hides them.
TEST_F(ImageFailingCard, CarvingTheImageWithItsMapBesideItMarksTheFilesThatHoldItsBadSectors) {
    const std::set<std::uint64_t> bad{905, 906};  // inside the second photo, at sector 900
    FailingCard card(scratch.path(), source, {"--bad=" + sectorList(bad)});
    SKIP_UNLESS_SERVED(card);
    const CarverResult imaged = makeImage(card.device(), image, {"--retries", "0"});
    ASSERT_EQ(imaged.exitCode, 0) << imaged.err;
    ASSERT_TRUE(fs::exists(image.string() + ".map"));

    const auto carve = [&](const fs::path& outdir) {
        const CarverResult run = runCarver({"--json", "--types", "JPG", image.string(), outdir.string()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return nlohmann::json::parse(run.out, nullptr, false);
    };
    const nlohmann::json withMap = carve(scratch / "with-map");
    ASSERT_FALSE(withMap.is_discarded());
    ASSERT_EQ(withMap["files"].size(), 2u);
    EXPECT_EQ(withMap["files"][0]["unreadable_sectors"], 0);
    EXPECT_EQ(withMap["files"][1]["unreadable_sectors"], bad.size());
    EXPECT_EQ(withMap["badSectors"], bad.size());
    EXPECT_EQ(withMap["filesWithUnreadableSectors"], 1);

    fs::remove(image.string() + ".map");
    const nlohmann::json without = carve(scratch / "without-map");
    ASSERT_FALSE(without.is_discarded());
    EXPECT_EQ(without["badSectors"], 0);
    EXPECT_EQ(without["filesWithUnreadableSectors"], 0);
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
        // Pulled after the card's fingerprint (32 sampled sectors) and 12 chunks.
        FailingCard card(scratch.path(), source, {badOption, "--unplug-after=44"});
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
    // Half of the card copied, as a stopped run leaves it: the map's comments, its card's
    // fingerprint among them, and half of its areas.
    const CarverResult whole = makeImage(source, image, {"--map", map.string()});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    const std::uint64_t halfBytes = kCardSectors / 2 * kSectorBytes;
    std::ostringstream half;
    const Bytes wholeMap = readFile(map);
    std::istringstream lines(std::string(wholeMap.begin(), wholeMap.end()));
    for (std::string line; std::getline(lines, line) && line.rfind('#', 0) == 0;) half << line << "\n";
    half << std::hex << "0x" << halfBytes << " ? 1\n0x0 0x" << halfBytes << " +\n0x" << halfBytes << " 0x" << halfBytes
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

// A blank card pulled out part-way, and another card of its size put in: the copy does not go
// on from it, which would mix the other card's sectors into the blank one's image, and says
// where they differ; the image and map stay as they were. From the blank card it goes on.
TEST_F(ImageFailingCard, AnImageOfABlankCardDoesNotGoOnFromAnotherCardOfItsSize) {
    const fs::path blank = scratch / "blank.img";
    writeFile(blank, Bytes(kCardSectors * kSectorBytes, '\0'));
    {
        // Pulled after the card's fingerprint (32 sampled sectors) and 12 chunks.
        FailingCard card(scratch.path(), blank, {"--unplug-after=44"});
        SKIP_UNLESS_SERVED(card);
        const CarverResult cut = makeImage(card.device(), image, {"--map", map.string()});
        ASSERT_EQ(cut.exitCode, 1) << cut.err;
    }
    const Bytes imageBefore = readFile(image), mapBefore = readFile(map);

    const CarverResult refused = makeImage(source, image, {"--map", map.string()});
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_NE(refused.err.find("was begun from another drive: its sector 0 (byte 0) differs"), std::string::npos)
        << refused.err;
    EXPECT_EQ(readFile(image), imageBefore);
    EXPECT_EQ(readFile(map), mapBefore);

    const CarverResult resumed = makeImage(blank, image, {"--map", map.string()});
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_NE(resumed.err.find("Going on with"), std::string::npos) << resumed.err;
    EXPECT_EQ(readFile(image), readFile(blank));
}

// A map written by hand (or by another tool) that marks the whole card copied, over an image of
// zeros: nothing tells that what it marks is this card's, so the copy does not go on, and the
// message says how to begin a new image.
TEST_F(ImageFailingCard, AMapWithoutTheCardsFingerprintDoesNotGoOn) {
    writeFile(image, Bytes(kCardSectors * kSectorBytes, '\0'));
    std::ostringstream text;
    text << "# Image: " << image.string() << "\n0x0 + 1\n0x0 0x" << std::hex << kCardSectors * kSectorBytes << " +\n";
    const std::string handWritten = text.str();
    writeFile(map, Bytes(handWritten.begin(), handWritten.end()));
    const Bytes mapBefore = readFile(map);
    const CarverResult refused = makeImage(source, image, {"--map", map.string()});
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_NE(refused.err.find("records no fingerprint of the card"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("To start a new image, give a new image name"), std::string::npos) << refused.err;
    EXPECT_EQ(readFile(image), Bytes(kCardSectors * kSectorBytes, '\0'));
    EXPECT_EQ(readFile(map), mapBefore);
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

// Run for another user through pkexec or sudo, the image and its map are that user's, in a
// folder of theirs; a folder they could not write in is refused, with nothing made in it.
TEST(ImageOwner, TheImageAndItsMapBelongToTheInvokingUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    const std::string uid = std::to_string(nobody->pw_uid);
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, std::string>> variables;
        gid_t gid;
    };
    const Case cases[] = {
        {"pkexec", {{"PKEXEC_UID", uid}}, nobody->pw_gid},
        {"sudo", {{"SUDO_UID", uid}, {"SUDO_GID", "4242"}}, 4242},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch;
        ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
        const fs::path theirs = scratch / "theirs";
        fs::create_directory(theirs);
        ASSERT_EQ(chown(theirs.c_str(), nobody->pw_uid, c.gid), 0);
        const fs::path source = scratch / "card.img";
        writeCard(source, 64, {});
        for (const auto& [name, value] : c.variables) setenv(name, value.c_str(), 1);
        const CarverResult run = makeImage(source, theirs / "copy.img");
        const CarverResult refused = makeImage(source, scratch / "copy.img");
        for (const auto& [name, value] : c.variables) unsetenv(name);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        for (const char* name : {"copy.img", "copy.img.map"}) {
            struct stat info {};
            ASSERT_EQ(lstat((theirs / name).c_str(), &info), 0) << name;
            EXPECT_EQ(info.st_uid, nobody->pw_uid) << name;
            EXPECT_EQ(info.st_gid, c.gid) << name;
        }
        EXPECT_EQ(readFile(theirs / "copy.img"), readFile(source));

        EXPECT_EQ(refused.exitCode, 2) << refused.err;
        EXPECT_NE(refused.err.find("the folder " + scratch.path().string() + " is not one that nobody"),
                  std::string::npos)
            << refused.err;
        EXPECT_FALSE(fs::exists(scratch / "copy.img"));
        EXPECT_FALSE(fs::exists(scratch / "copy.img.map"));
    }
}

}  // namespace
