// Bad input ends kelvarion-carve with status 2 and a message, before anything is written.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <functional>

#include "carver_run.h"
#include "mounted_ext4.h"
#include "support/card_image.h"

namespace fs = std::filesystem;
using namespace testSupport;

namespace {

// A signature database of one record with the given extension field (at most 6 bytes).
Bytes databaseWithExtension(const std::string& extension) {
    Bytes record(64, 0);
    record[0] = 1;  // id 1
    record[2] = 1;  // category 1
    std::memcpy(record.data() + 3, extension.data(), std::min<std::size_t>(extension.size(), 6));
    const std::array<unsigned char, 4> header{0xFF, 0xD8, 0xFF, 0xE0};
    std::memcpy(record.data() + 9, header.data(), header.size());
    std::memset(record.data() + 13, 0x88, 12);
    return record;
}

struct Scene {
    ScratchFolder scratch;
    fs::path card = scratch / "card.img";
    fs::path outdir = scratch / "recovered";  // does not exist
    fs::path fullFolder = scratch / "full";   // holds keep.txt
    Scene() {
        writeCard(card, 100, {{fixture("jpg/ia-Canon_40D.jpg"), 10}});
        fs::create_directory(fullFolder);
        writeFile(fullFolder / "keep.txt", Bytes{'m', 'i', 'n', 'e'});
        writeFile(scratch / "parent.pnn", databaseWithExtension(".."));
        writeFile(scratch / "slash.pnn", databaseWithExtension("a/b"));
        writeFile(scratch / "control.pnn", databaseWithExtension("J\x1bPG"));
        mkfifo((scratch / "fifo").c_str(), 0600);  // no writer: opening it for reading would wait
        writeFile(scratch / "empty.pnn", {});
        writeFile(scratch / "short.pnn", Bytes(63, 'J'));
        writeFile(scratch / "other.pnn", databaseWithExtension("XYZ"));
        // One record too many, as a sparse file: refused on its size alone.
        writeFile(scratch / "huge.pnn", {});
        fs::resize_file(scratch / "huge.pnn", 65537 * 64);
    }
};

struct Refusal {
    const char* name;
    std::function<std::vector<std::string>(const Scene&)> args;
    const char* told;  // the message names this
};

const Refusal kRefusals[] = {
    {"non-empty OUTDIR",
     [](const Scene& s) {
         return std::vector<std::string>{s.card, s.fullFolder};
     },
     "not empty"},
    {"unknown type",
     [](const Scene& s) {
         return std::vector<std::string>{"--types", "JPG,XYZ", s.card, s.outdir};
     },
     "XYZ"},
    {"empty type name",
     [](const Scene& s) {
         return std::vector<std::string>{"--types", "JPG,", s.card, s.outdir};
     },
     "usage:"},
    {"writers out of range",
     [](const Scene& s) {
         return std::vector<std::string>{"--writers", "5", s.card, s.outdir};
     },
     "--writers takes a number from 1 to 4"},
    {"writers not a number",
     [](const Scene& s) {
         return std::vector<std::string>{"--writers", "two", s.card, s.outdir};
     },
     "--writers takes"},
    {"missing source",
     [](const Scene& s) {
         return std::vector<std::string>{s.scratch / "gone.img", s.outdir};
     },
     "gone.img"},
    {"folder as source",
     [](const Scene& s) {
         return std::vector<std::string>{s.fullFolder, s.outdir};
     },
     "neither a block device nor a disk image"},
    {"FIFO as source",
     [](const Scene& s) {
         return std::vector<std::string>{s.scratch / "fifo", s.outdir};
     },
     "neither a block device nor a disk image"},
    {"character device as source",
     [](const Scene& s) {
         return std::vector<std::string>{"/dev/null", s.outdir};
     },
     "neither a block device nor a disk image"},
    {"missing database",
     [](const Scene& s) {
         return std::vector<std::string>{"--db", s.scratch / "none.pnn", s.card, s.outdir};
     },
     "none.pnn"},
    // A record that cannot name a carved file refuses the database when it is chosen.
    {"database extension ..",
     [](const Scene& s) {
         return std::vector<std::string>{"--db", s.scratch / "parent.pnn", "--types", "..", s.card, s.outdir};
     },
     "refused"},
    {"database extension with a slash",
     [](const Scene& s) {
         return std::vector<std::string>{"--db", s.scratch / "slash.pnn", "--types", "a/b", s.card, s.outdir};
     },
     "refused"},
    {"database extension with a control character",
     [](const Scene& s) {
         return std::vector<std::string>{"--db", s.scratch / "control.pnn", "--types", "J\x1bPG", s.card, s.outdir};
     },
     "refused"},
    {"database of over 65536 records",
     [](const Scene& s) {
         return std::vector<std::string>{"--db", s.scratch / "huge.pnn", s.card, s.outdir};
     },
     "more than 65536 records"},
    {"empty database",
     [](const Scene& s) {
         return std::vector<std::string>{"--db", s.scratch / "empty.pnn", s.card, s.outdir};
     },
     "none of the types"},
    {"database of 63 bytes",
     [](const Scene& s) {
         return std::vector<std::string>{"--db", s.scratch / "short.pnn", s.card, s.outdir};
     },
     "none of the types"},
    {"database without the chosen types",
     [](const Scene& s) {
         return std::vector<std::string>{"--db", s.scratch / "other.pnn", s.card, s.outdir};
     },
     "none of the types"},
    {"database whose only record cannot name a file",
     [](const Scene& s) {
         return std::vector<std::string>{"--db", s.scratch / "slash.pnn", s.card, s.outdir};
     },
     "none of the types"},
    {"no arguments", [](const Scene&) { return std::vector<std::string>{}; }, "usage:"},
    {"one argument", [](const Scene& s) { return std::vector<std::string>{s.card}; }, "usage:"},
    {"unknown option",
     [](const Scene& s) {
         return std::vector<std::string>{"--frobnicate", s.card, s.outdir};
     },
     "usage:"},
    {"retries out of range",
     [](const Scene& s) {
         return std::vector<std::string>{"--retries", "101", s.card, s.outdir};
     },
     "--retries"},
    {"retries not a count",
     [](const Scene& s) {
         return std::vector<std::string>{"--retries", "-1", s.card, s.outdir};
     },
     "--retries"},
    {"bad-area budget of no time",
     [](const Scene& s) {
         return std::vector<std::string>{"--bad-area-seconds", "0", s.card, s.outdir};
     },
     "--bad-area-seconds"},
    {"bad-area budget without a value",
     [](const Scene& s) {
         return std::vector<std::string>{s.card, s.outdir, "--bad-area-seconds"};
     },
     "needs a value"},
};

TEST(CarveRefusals, BadInputExitsTwoAndWritesNothing) {
    for (const Refusal& refusal : kRefusals) {
        SCOPED_TRACE(refusal.name);
        Scene scene;
        const CarverResult run = runCarver(refusal.args(scene));
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find(refusal.told), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_FALSE(fs::exists(scene.outdir));
        // The user's folder keeps exactly what it had.
        ASSERT_EQ(std::distance(fs::directory_iterator(scene.fullFolder), fs::directory_iterator()), 1);
        EXPECT_EQ(readFile(scene.fullFolder / "keep.txt"), (Bytes{'m', 'i', 'n', 'e'}));
    }
}

TEST(CarveDatabase, AnUnusableRecordThatIsNotChosenIsLeftOutWithAWarning) {
    Scene scene;
    Bytes db = databaseWithExtension("a/b");
    const Bytes jpg = databaseWithExtension("JPG");
    db.insert(db.end(), jpg.begin(), jpg.end());
    writeFile(scene.scratch / "mixed.pnn", db);
    const CarverResult run = runCarver({"--db", scene.scratch / "mixed.pnn", scene.card, scene.outdir});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("warning: left out of the signature database"), std::string::npos) << run.err;
    EXPECT_EQ(outputRows(run.out).size(), 1u) << run.out;
}

TEST(CarveDatabase, ALongTypeListIsWarnedAboutAsSlow) {
    Scene scene;
    Bytes db;
    for (int i = 0; i < 300; ++i) {
        const Bytes jpg = databaseWithExtension("JPG");
        db.insert(db.end(), jpg.begin(), jpg.end());
    }
    writeFile(scene.scratch / "long.pnn", db);
    const CarverResult run = runCarver({"--db", scene.scratch / "long.pnn", scene.card, scene.outdir});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("the scan will be slow"), std::string::npos) << run.err;

    // The shipped database gets no such warning.
    const CarverResult shipped = runCarver({scene.card, (scene.scratch / "other").string()});
    EXPECT_EQ(shipped.exitCode, 0) << shipped.err;
    EXPECT_EQ(shipped.err.find("slow"), std::string::npos) << shipped.err;
}

TEST(CarveRefusals, UnknownTypeListsEveryKnownName) {
    Scene scene;
    const CarverResult names = runCarver({"--list-types"});
    ASSERT_EQ(names.exitCode, 0) << names.err;
    const auto rows = outputRows(names.out);
    ASSERT_FALSE(rows.empty());

    const CarverResult run = runCarver({"--types", "XYZ", scene.card, scene.outdir});
    EXPECT_EQ(run.exitCode, 2);
    for (const auto& row : rows) EXPECT_NE(run.err.find(row[0]), std::string::npos) << row[0] << " in " << run.err;
}

TEST(CarveRefusals, ListTypesNamesTheDefaultTypes) {
    const CarverResult run = runCarver({"--list-types"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::set<std::string> names;
    for (const auto& row : outputRows(run.out)) names.insert(row[0]);
    for (const char* name : {"JPG", "AVI", "MOV", "TIF"}) EXPECT_TRUE(names.count(name)) << name;
}

// A file system on a loop device: OUTDIR inside it, SOURCE the loop device or its backing
// image. Needs root, losetup and mkfs.ext4; skipped where they are missing.
class MountedCard : public ::testing::Test {
protected:
    void SetUp() override {
        disk.emplace(image, mountPoint, 16 * 1024 * 1024);
        if (disk->skipReason()) GTEST_SKIP() << *disk->skipReason();
        loop = disk->loop();
    }

    ScratchFolder scratch;
    fs::path image = scratch / "ext4.img";
    fs::path mountPoint = scratch / "mnt";
    std::optional<mountedExt4> disk;  // goes before the scratch folder
    std::string loop;
};

// SOURCE is told by what it is: every other name of the loop device or of its image is
// the same source.
TEST_F(MountedCard, OutdirOnTheScannedDeviceIsRefusedWhateverNameTheSourceHas) {
    struct stat device {};
    ASSERT_EQ(stat(loop.c_str(), &device), 0);
    fs::create_symlink(loop, scratch / "card-link");
    ASSERT_EQ(mknod((scratch / "card-node").c_str(), S_IFBLK | 0600, device.st_rdev), 0) << std::strerror(errno);
    fs::create_hard_link(image, scratch / "hard.img");
    ScratchFolder view;  // the image's folder once more, through a bind mount
    ASSERT_EQ(mount(scratch.path().c_str(), view.path().c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    struct Unmount {
        const fs::path& at;
        ~Unmount() { umount(at.c_str()); }  // before the folder is removed, whatever the outcome
    } unmountView{view.path()};
    const std::string relative = loop.substr(1);  // dev/loopN, run from /
    const fs::path before = fs::current_path();

    for (const std::string& source :
         {loop, image.string(), (scratch / "card-link").string(), "/" + loop, "/dev/.." + loop,
          (scratch / "card-node").string(), (scratch / "hard.img").string(), (view / "ext4.img").string(), relative}) {
        SCOPED_TRACE(source);
        const fs::path outdir = mountPoint / "recovered";
        if (source == relative) fs::current_path("/");
        const CarverResult run = runCarver({source, outdir});
        fs::current_path(before);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find("device being scanned"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(outdir));
    }
}

}  // namespace
