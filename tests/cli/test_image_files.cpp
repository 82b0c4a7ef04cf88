// kelvarion-carve --image among files that another user can reach: an image and map planted in
// a shared folder, files made at the names of the map's temporary copies, the image's folder
// swapped for a link while the copy runs; and a disk that fills, after which the map says what
// it holds. The other user is made with setpriv (uid 65534), as a local user would act.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "../core/mounted_tmpfs.h"
#include "carver_run.h"
#include "failing_card.h"
#include "image_run.h"
#include "support/card_image.h"

namespace fs = std::filesystem;
using namespace testSupport;

namespace {

constexpr std::uint64_t kCardSectors = 3000;
constexpr uid_t kOtherUser = 65534;

// Runs a shell script as the other user, with no groups.
bool asOtherUser(const std::string& script) {
    return runTool({"setpriv", "--reuid=" + std::to_string(kOtherUser), "--regid=" + std::to_string(kOtherUser),
                    "--clear-groups", "sh", "-c", script})
        .has_value();
}

fs::path mapOf(const fs::path& image) { return image.string() + ".map"; }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A card, and a shared folder (mode 1777, as /tmp) beside it that every user can reach.
class SharedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root";
        if (!runTool({"setpriv", "--version"})) GTEST_SKIP() << "setpriv is missing";
        ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
        fs::create_directory(shared);
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
        writeCard(source, kCardSectors, {{fixture("jpg/ia-Canon_40D.jpg"), 100}});
    }

    // The map of a copy of the card begun into image and not gone on with: all still to try.
    std::string freshMap(const fs::path& image) const {
        std::ostringstream text;
        text << "# Image: " << image.string() << "\n0x0 ? 1\n0x0 0x" << std::hex << kCardSectors * kSectorBytes
             << " ?\n";
        return text.str();
    }

    ScratchFolder scratch;
    fs::path shared = scratch / "shared";
    fs::path source = scratch / "card.img";
};

struct Planted {
    const char* name;
    // Puts an image and the map that names it at image and map.
    std::function<void(const SharedFolder&, const fs::path& image, const fs::path& map, const std::string& text)> plant;
    const char* told;
};

class ImagePlanted : public SharedFolder, public ::testing::WithParamInterface<Planted> {};

void writeText(const fs::path& path, const std::string& text) { writeFile(path, Bytes(text.begin(), text.end())); }

const Planted kPlanted[] = {
    {"another user's image and map",
     [](const SharedFolder&, const fs::path& image, const fs::path& map, const std::string& text) {
         const fs::path plan = image.parent_path().parent_path() / "plan.map";
         writeText(plan, text);
         ASSERT_TRUE(asOtherUser("truncate -s " + std::to_string(kCardSectors * kSectorBytes) + " " + quoted(image) +
                                 " && cp " + quoted(plan) + " " + quoted(map)));
     },
     "belongs to nobody (uid 65534), not to root (uid 0)"},
    {"a map of one's own that others may write",
     [](const SharedFolder&, const fs::path& image, const fs::path& map, const std::string& text) {
         writeFile(image, Bytes(kCardSectors * kSectorBytes, '\0'));
         writeText(map, text);
         ASSERT_EQ(chmod(map.c_str(), 0666), 0);
     },
     "can be written by others"},
    {"an image of one's own with a second name",
     [](const SharedFolder&, const fs::path& image, const fs::path& map, const std::string& text) {
         writeFile(image, Bytes(kCardSectors * kSectorBytes, '\0'));
         writeText(map, text);
         ASSERT_EQ(link(image.c_str(), (image.parent_path() / "their name.img").c_str()), 0);
     },
     "has 2 names"},
};

void PrintTo(const Planted& planted, std::ostream* out) { *out << planted.name; }

// An image and the map that names it, there already: going on into them copies the card into
// the files. Another user's, one that others may change, one with a second name elsewhere: the
// copy is refused naming the owner, nothing of the card is read, and the files stay as they were.
TEST_P(ImagePlanted, IsNotGoneOnWithAndNothingOfTheCardIsRead) {
    const fs::path image = shared / "card.img";
    const fs::path map = mapOf(image);
    GetParam().plant(*this, image, map, freshMap(image));
    if (HasFatalFailure()) return;
    const Bytes imageBefore = readFile(image), mapBefore = readFile(map);
    const fs::path log = scratch / "reads.log";
    CarverResult run;
    {
        FailingCard card(scratch.path(), source, {"--log=" + log.string()});
        SKIP_UNLESS_SERVED(card);
        run = makeImage(card.device(), image);
    }
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find(GetParam().told), std::string::npos) << run.err;
    EXPECT_EQ(readFile(log), Bytes{}) << "the card was read";
    EXPECT_EQ(readFile(image), imageBefore);
    EXPECT_EQ(readFile(map), mapBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImagePlanted, ::testing::ValuesIn(kPlanted), [](const auto& info) {
    std::string name;
    for (const char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

// Another user fills the names that the map's temporary copies once had (".NAME.PID.N.new", for
// the run's pid) before the map is saved: every save still goes through, and their files stay.
TEST_F(SharedFolder, FilesAtTheOldTemporaryNamesOfTheMapDoNotStopItsSaves) {
    SKIP_UNLESS_DDRESCUELOG();
    const fs::path image = shared / "copy.img";
    const fs::path map = mapOf(image);
    // Slow enough that the files are there long before the map's first save.
    FailingCard card(scratch.path(), source, {"--slow=0-2999", "--delay-ms=50"});
    SKIP_UNLESS_SERVED(card);
    CarverProcess carver({"--image", image.string(), card.device().string()});
    const std::string pid = std::to_string(carver.processId());
    ASSERT_TRUE(asOtherUser("cd " + quoted(shared) + " && for n in $(seq 0 99); do : > .copy.img.map." + pid +
                            ".$n.new; done"));
    const CarverResult run = carver.finish();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(listedBlocks(map, "?*/-"), std::set<std::uint64_t>{});
    EXPECT_EQ(readFile(image), readFile(source));
    const std::vector<std::string> names = namesIn(shared);
    EXPECT_EQ(names.size(), 102u);  // the image, its map and the other user's files
    for (int n = 0; n < 100; ++n) {
        struct stat info {};
        const fs::path theirs = shared / (".copy.img.map." + pid + "." + std::to_string(n) + ".new");
        ASSERT_EQ(lstat(theirs.c_str(), &info), 0) << theirs;
        EXPECT_EQ(info.st_uid, kOtherUser);
        EXPECT_EQ(info.st_size, 0);
    }
}

// Whether process pid holds folder open.
bool holdsFolder(pid_t pid, const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code gone;
        if (fs::read_symlink(entry.path(), gone) == folder) return true;
    }
    return false;
}

// The image's folder, another user's in a shared folder, is swapped for a link to a folder of
// root's after its check: once the carver holds it (while the card's fingerprint is taken, before
// the image is made), and once the copy is under way. The image and map are made and saved on
// in the folder that was checked; the link's target receives nothing.
TEST_F(SharedFolder, TheImagesFolderSwappedForALinkAfterItsCheckReceivesNothing) {
    SKIP_UNLESS_DDRESCUELOG();
    for (const bool copying : {false, true}) {
        SCOPED_TRACE(copying ? "swapped while copying" : "swapped before the image is made");
        const fs::path folder = shared / "images";
        const fs::path moved = shared / "moved";
        const fs::path rootOnly = scratch / "root only";
        fs::create_directory(rootOnly);
        ASSERT_EQ(chmod(rootOnly.c_str(), 0700), 0);
        ASSERT_TRUE(asOtherUser("mkdir " + quoted(folder)));
        // Each read takes 50 ms: 1.6 s for the fingerprint's 32 sectors, as long for the copy.
        FailingCard card(scratch.path(), source, {"--slow=0-2999", "--delay-ms=50"});
        SKIP_UNLESS_SERVED(card);
        CarverProcess carver({"--image", (folder / "copy.img").string(), card.device().string()});
        ASSERT_TRUE(waitUntil([&] {
            return copying ? fs::exists(folder / "copy.img.map")
                           : holdsFolder(carver.processId(), folder) || fs::exists(folder / "copy.img");
        }));
        ASSERT_TRUE(asOtherUser("mv " + quoted(folder) + " " + quoted(moved) + " && ln -s " + quoted(rootOnly) + " " +
                                quoted(folder)));
        const CarverResult run = carver.finish();
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(namesIn(rootOnly), std::vector<std::string>{});
        EXPECT_EQ(namesIn(moved), (std::vector<std::string>{"copy.img", "copy.img.map"}));
        EXPECT_EQ(readFile(moved / "copy.img"), readFile(source));
        EXPECT_EQ(listedBlocks(moved / "copy.img.map", "?*/-"), std::set<std::uint64_t>{});
        fs::remove_all(moved);
        fs::remove(folder);
        fs::remove_all(rootOnly);
    }
}

// The disk of the image fills while the copy runs: the image can be written no further, nor can
// the map be saved. The run says so, with what the map still says, which is what a new run goes
// on from; with room again, the same command finishes the image.
TEST(ImageDiskFull, AMapThatCannotBeSavedIsToldWithWhatItStillSays) {
    SKIP_UNLESS_DDRESCUELOG();
    mountedTmpfs disk("size=2m");
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs";
    ScratchFolder scratch;
    const fs::path source = scratch / "card.img";
    writeCard(source, kCardSectors, {{fixture("jpg/ia-Canon_40D.jpg"), 100}});  // 1.5 MB of the disk's 2
    const fs::path image = disk.dir / "copy.img";
    const fs::path map = mapOf(image);
    const fs::path filler = disk.dir / "filler";
    FailingCard card(scratch.path(), source, {"--slow=0-2999", "--delay-ms=50"});
    SKIP_UNLESS_SERVED(card);
    const std::vector<std::string> args{"--image", image.string(), card.device().string()};
    CarverProcess carver(args);
    // Part of the card copied, before the map's first save.
    ASSERT_TRUE(waitUntil([&] {
        struct stat info {};
        return stat(image.c_str(), &info) == 0 && info.st_blocks * 512 >= 256 << 10;
    }));
    {
        const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::vector<char> block(1 << 16, 'f');
        while (write(fd, block.data(), block.size()) > 0) {}
        while (write(fd, block.data(), 1) > 0) {}
        close(fd);
    }
    const CarverResult full = carver.finish();
    EXPECT_EQ(full.exitCode, 1) << full.err;
    std::smatch said, counted;
    ASSERT_TRUE(std::regex_search(full.err, said,
                                  std::regex("the map " + map.string() +
                                             " could not be saved \\(.*\\): it still says ([0-9]+) sectors copied, "
                                             "as at its last save; a new run reads the ([0-9]+) sectors copied since")))
        << full.err;
    ASSERT_TRUE(std::regex_search(full.err, counted, std::regex(": ([0-9]+) sectors copied, "))) << full.err;
    const auto saved = listedBlocks(map, "+");
    ASSERT_TRUE(saved);
    EXPECT_EQ(std::to_string(saved->size()), said[1].str());
    EXPECT_GT(std::stoull(said[2].str()), 0u);
    EXPECT_EQ(std::stoull(said[1].str()) + std::stoull(said[2].str()), std::stoull(counted[1].str()));

    fs::remove(filler);
    const CarverResult again = runCarver(args);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(readFile(image), readFile(source));
    EXPECT_EQ(namesIn(disk.dir), (std::vector<std::string>{"copy.img", "copy.img.map"}));
}

}  // namespace
