// What the file system of a card still lists, on cards the tools wrote as users do: folders
// and files with long names, some deleted, then quick-formatted; an exFAT stick written and
// cleared through FUSE. Names, folders, sizes, first clusters and times must come back; the
// bytes at an entry's clusters must be its file's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card_images.h"
#include "filesystem/card_volumes.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;
using namespace cardImages;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// mtools in a UTF-8 locale, so that long names outside ASCII are written as given.
bool mtool(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"env", "LC_ALL=C.UTF-8", "MTOOLS_SKIP_CHECK=1"});
    return run(argv);
}

struct CardFile {
    std::string name;
    std::string bytes;
    std::time_t modified;
    bool deleteIt = false;
    std::string deletedAs = {};  // the name a deleted entry shows, where not its own
};

// The folder of an entry named `name` that is itself a folder, as the listing gives its path
// for the files in it, or "" when there is none.
std::string folderPathOf(const CardListing& listing, const std::string& name) {
    for (const CardEntry& entry : listing.entries) {
        if (!entry.isFolder || entry.name != name) continue;
        return entry.folder.empty() ? name : entry.folder + "/" + name;
    }
    return "";
}

// More than a cluster of 32 entries holds; with the files' names they fill less than two.
constexpr int kEmpties = 45;
constexpr int kScattered = 40;

struct FatCard {
    int bits;
    int sectorsPerCluster;
    std::uint64_t imageBytes;
};

void PrintTo(const FatCard& card, std::ostream* os) { *os << "FAT" << card.bits; }

class QuickFormattedFat : public testing::TestWithParam<FatCard> {};

TEST_P(QuickFormattedFat, SubFoldersKeepNamesSizesClustersAndTimes) {
    const FatCard card = GetParam();
    scratchDir dir;
    const fs::path image = dir / "card.img";
    blankImage(image, card.imageBytes);
    const std::vector<std::string> format = {
        "mkfs.fat", "-F", std::to_string(card.bits), "-s", std::to_string(card.sectorsPerCluster), image.string()};
    ASSERT_TRUE(run(format)) << "mkfs.fat (dosfstools) failed";
    ASSERT_TRUE(mtool({"mmd", "-i", image.string(), "::/DCIM", "::/DCIM/100CANON"}));
    // Empty files first: they take entries but no clusters, so the folder grows into the
    // cluster after its first before any file takes it, as a camera's folder does.
    for (int i = 0; i < kEmpties; ++i) {
        const fs::path empty = dir / ("EMPTY" + std::to_string(i) + ".TXT");
        sourceFile(empty, "", 1500000000);
        ASSERT_TRUE(mtool({"mcopy", "-m", "-i", image.string(), empty.string(), "::/DCIM/100CANON/"}));
    }
    const std::vector<CardFile> files = {
        {"IMG_0001.JPG", randomBytes(5000, 1), 1600000000, false},
        // A short name alone: deleted, its first letter is lost.
        {"IMG_0002.JPG", randomBytes(1500, 2), 1600000100, true, "_MG_0002.JPG"},
        {"Holiday at the sea, day 2.jpg", randomBytes(12000, 3), 1600000200, false},
        {"Sunset over the harbour.jpeg", randomBytes(9000, 4), 1600000300, true},
        {"\xC3\x9Cn\xC3\xAF"
         "code \xE2\x98\x83 photo.jpg",
         randomBytes(7000, 5), 1600000400, true},
    };
    for (const CardFile& file : files) {
        sourceFile(dir / "source", file.bytes, file.modified);
        ASSERT_TRUE(
            mtool({"mcopy", "-m", "-i", image.string(), (dir / "source").string(), "::/DCIM/100CANON/" + file.name}));
    }
    // A second folder whose files take clusters as it grows: its next cluster lies after them,
    // where only the FAT leads.
    ASSERT_TRUE(mtool({"mmd", "-i", image.string(), "::/DCIM/101CANON"}));
    for (int i = 0; i < kScattered; ++i) {
        sourceFile(dir / "source", randomBytes(100, 100 + i), 1600000000);
        ASSERT_TRUE(mtool({"mcopy", "-i", image.string(), (dir / "source").string(),
                           "::/DCIM/101CANON/P" + std::to_string(i) + ".JPG"}));
    }
    for (const CardFile& file : files) {
        if (file.deleteIt) {
            ASSERT_TRUE(mtool({"mdel", "-i", image.string(), "::/DCIM/100CANON/" + file.name}));
        }
    }

    // Before the format: the live files in their folder, through their chains.
    {
        openImage opened(image);
        const CardListing listing = opened.listing();
        ASSERT_EQ(listing.volumes.size(), 1u);
        for (const CardFile& file : files) {
            if (file.deleteIt) continue;
            const CardEntry* entry = entryNamed(listing, "DCIM/100CANON", file.name);
            ASSERT_NE(entry, nullptr) << file.name;
            EXPECT_TRUE(entry->listed);
            EXPECT_FALSE(entry->chain.empty());
            EXPECT_EQ(fileBytes(image, listing.volumes[0], *entry, entry->chain), file.bytes);
        }
        for (int i = 0; i < kScattered; ++i) {
            EXPECT_NE(entryNamed(listing, "DCIM/101CANON", "P" + std::to_string(i) + ".JPG"), nullptr) << i;
        }
    }

    ASSERT_TRUE(run(format));  // quick: the boot sector, the FATs and the root are new
    openImage opened(image);
    const CardListing listing = opened.listing();
    ASSERT_EQ(listing.volumes.size(), 1u);
    EXPECT_FALSE(listing.cut);
    const std::string folder = folderPathOf(listing, "100CANON");
    // DCIM's own name lay in the root, which the format cleared.
    EXPECT_EQ(folder.rfind("(folder ", 0), 0u) << folder;
    EXPECT_EQ(folder.substr(folder.size() - 9), "/100CANON");
    for (const CardFile& file : files) {
        SCOPED_TRACE(file.name);
        const CardEntry* entry = entryNamed(listing, folder, file.deletedAs.empty() ? file.name : file.deletedAs);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->deleted, file.deleteIt);
        EXPECT_FALSE(entry->listed);
        EXPECT_TRUE(entry->chain.empty());  // the FAT is cleared
        EXPECT_EQ(entry->size, file.bytes.size());
        EXPECT_EQ(fileBytes(image, listing.volumes[0], *entry), file.bytes);
        ASSERT_TRUE(entry->modified);
        EXPECT_EQ(epochOf(*entry->modified), file.modified);
        ASSERT_TRUE(entry->created);
    }
    // The empty files in the clusters the folder grew into are there too.
    int empties = 0;
    for (const CardEntry& entry : listing.entries) {
        if (entry.folder == folder && entry.name.rfind("EMPTY", 0) == 0) ++empties;
    }
    EXPECT_EQ(empties, kEmpties);
    // Of the second folder, its first cluster's files at least (the FAT led to the rest).
    const std::string scattered = folderPathOf(listing, "101CANON");
    int kept = 0;
    for (const CardEntry& entry : listing.entries) kept += entry.folder == scattered && !scattered.empty();
    EXPECT_GE(kept, 30);
}

INSTANTIATE_TEST_SUITE_P(Mkfs, QuickFormattedFat,
                         testing::Values(FatCard{12, 2, 4 * kMiB}, FatCard{16, 2, 16 * kMiB},
                                         FatCard{32, 2, 80 * kMiB}),
                         [](const testing::TestParamInfo<FatCard>& info) {
                             return "Fat" + std::to_string(info.param.bits);
                         });

TEST(CardListing, FragmentedLiveFileFollowsItsChain) {
    scratchDir dir;
    const fs::path image = dir / "card.img";
    blankImage(image, 8 * kMiB);
    ASSERT_TRUE(run({"mkfs.fat", "-F", "16", "-s", "1", image.string()})) << "mkfs.fat (dosfstools) failed";
    const std::string a = randomBytes(1500, 1), b = randomBytes(1500, 2), c = randomBytes(1500, 3);
    const std::string d = randomBytes(4000, 4);
    for (const auto& [name, bytes] : {std::pair{"A.BIN", a}, {"B.BIN", b}, {"C.BIN", c}}) {
        sourceFile(dir / name, bytes, 1600000000);
        ASSERT_TRUE(mtool({"mcopy", "-i", image.string(), (dir / name).string(), std::string("::/") + name}));
    }
    ASSERT_TRUE(mtool({"mdel", "-i", image.string(), "::/B.BIN"}));
    // D fills B's three clusters and goes on after C.
    sourceFile(dir / "D.BIN", d, 1600000000);
    ASSERT_TRUE(mtool({"mcopy", "-i", image.string(), (dir / "D.BIN").string(), "::/D.BIN"}));

    openImage opened(image);
    const CardListing listing = opened.listing();
    const CardEntry* entry = entryNamed(listing, "", "D.BIN");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->chain.size(), 2u);
    EXPECT_EQ(fileBytes(image, listing.volumes[0], *entry, entry->chain), d);
}

TEST(CardListing, ExfatFilesLiveDeletedAndAfterAQuickFormat) {
    scratchDir dir;
    const fs::path image = dir / "stick.img";
    blankImage(image, 8 * kMiB);
    const std::vector<std::string> format = {"mkfs.exfat", "-b", "4K", "-c", "4K", image.string()};
    if (!run(format)) GTEST_SKIP() << "needs mkfs.exfat (exfatprogs)";
    const std::vector<CardFile> files = {
        {"A rather long name for a photo, taken at dawn.jpg", randomBytes(20000, 1), 1600000000, false},
        {"DSC00002.JPG", randomBytes(3000, 2), 1600000100, true},
        {"Gro\xC3\x9F"
         "e Fahrt \xF0\x9F\x93\xB7.mp4",
         randomBytes(70000, 3), 1600000200, true},
    };
    {
        exfatMount mount(image, dir / "mnt");
        if (!mount.ready()) GTEST_SKIP() << mount.skipReason;
        const fs::path folder = dir / "mnt" / "DCIM" / "100MSDCF";
        fs::create_directories(folder);
        for (const CardFile& file : files) sourceFile(folder / file.name, file.bytes, file.modified);
        for (const CardFile& file : files) {
            if (file.deleteIt) fs::remove(folder / file.name);
        }
        mount.unmount();
    }

    auto check = [&](const CardListing& listing, const std::string& folder, bool listed) {
        for (const CardFile& file : files) {
            SCOPED_TRACE(file.name);
            const CardEntry* entry = entryNamed(listing, folder, file.name);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->deleted, file.deleteIt);
            EXPECT_EQ(entry->listed, listed);  // its folder is in the tree; deleted or not
            EXPECT_EQ(entry->size, file.bytes.size());
            EXPECT_TRUE(entry->contiguous);
            EXPECT_EQ(fileBytes(image, listing.volumes[0], *entry), file.bytes);
            ASSERT_TRUE(entry->modified);
            EXPECT_EQ(epochOf(*entry->modified), file.modified);
        }
    };
    {
        openImage opened(image);
        const CardListing listing = opened.listing();
        ASSERT_EQ(listing.volumes.size(), 1u);
        check(listing, "DCIM/100MSDCF", true);
    }
    ASSERT_TRUE(run(format));  // quick: the bitmap, the up-case table and the root are new
    {
        openImage opened(image);
        const CardListing listing = opened.listing();
        const std::string folder = folderPathOf(listing, "100MSDCF");
        EXPECT_EQ(folder.rfind("(folder ", 0), 0u) << folder;
        check(listing, folder, false);
    }

    // One byte of a name changed: its set's checksum disagrees and it is left out; the rest stay.
    std::uint64_t nameAt = 0;
    {
        openImage opened(image);
        const CardListing listing = opened.listing();
        const CardEntry* entry = entryNamed(listing, folderPathOf(listing, "100MSDCF"), "DSC00002.JPG");
        ASSERT_NE(entry, nullptr);
        nameAt = entry->at + 2 * 32 + 4;
    }
    patch(image, nameAt, "Q");
    openImage opened(image);
    const CardListing listing = opened.listing();
    const std::string folder = folderPathOf(listing, "100MSDCF");
    EXPECT_EQ(entryNamed(listing, folder, "DSC00002.JPG"), nullptr);
    EXPECT_EQ(entryNamed(listing, folder, "DQC00002.JPG"), nullptr);
    EXPECT_NE(entryNamed(listing, folder, files[0].name), nullptr);
}

}  // namespace
