// Hostile folders and tables: a card made by mkfs.fat and mtools, then changed where a damaged
// or planted card would differ. Every case must end, list what still holds together, and
// believe nothing that does not.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "card_images.h"
#include "filesystem/card_folders.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;
using namespace cardImages;

namespace {

// The image has 16384 sectors and one sector per cluster, so clusters 1000 to 1199 lie inside the
// volume.
constexpr std::uint32_t kBombStart = 1000;  // the clusters a depth bomb is written into
constexpr std::uint32_t kBombDepth = 200;

// The card as made, and where its parts lie.
struct Card {
    // These fields are copied from a listing of the undamaged card, so a case can compute where to
    // patch and what to expect after the damage.
    fs::path image;
    CardVolume volume;
    CardEntry chained;   // CHAIN.BIN in the root: four clusters
    CardEntry longName;  // "Long file name.jpg" in A/B
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    // Counted before the change, so that a case can tell whether entries were lost or added.
    std::size_t inB = 0;  // entries in B
};

// The low 16 bits in little-endian order, as FAT stores them: 20000 is 0x4E20 and gives the bytes
// 20 4E. Higher bits are dropped. The braces build the string from two chars, so a zero byte is
// kept.
std::string bytes16(std::uint32_t value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF)};
}

// A short directory entry.
std::string shortEntry(const std::string& name11, std::uint8_t attributes, std::uint32_t cluster,
                       std::uint32_t size = 0) {
    // name11 must be exactly 11 characters, padded with spaces and without a dot, or the later
    // fields shift. The name, the attribute byte and 14 zeros make 26 bytes, which puts the
    // cluster at offset 26 and the size at 28, 32 bytes in all.
    std::string e = name11;
    e += static_cast<char>(attributes);
    e += std::string(14, '\0');
    e += bytes16(cluster);
    e += bytes16(size) + bytes16(size >> 16);
    return e;
}

// A FAT16 table has two bytes per cluster, so the link of cluster 5 is at fatStart + 10. The table
// at fatStart alone is changed.
void setFat(const Card& card, std::uint32_t cluster, std::uint32_t next) {
    patch(card.image, card.volume.fatStart + 2 * std::uint64_t{cluster}, bytes16(next));
}

// Writes folders kBombStart .. kBombStart + kBombDepth - 1, each holding the next as "D", the
// last END.TXT.
void writeDepthBomb(const Card& card) {
    // Neither the FAT nor the root folder is told of these clusters, so no path from the root
    // leads to them and the reader has to find them by their contents.
    for (std::uint32_t i = 0; i < kBombDepth; ++i) {
        const std::uint32_t c = kBombStart + i;
        // The first folder, 1000, gives 0 as its parent, which stands for the root; folder 1001
        // gives 1000, and so on up to 1199. "." and ".." must fit the folder's real place for the
        // nesting to hold together.
        std::string bytes = shortEntry(".          ", 0x10, c) + shortEntry("..         ", 0x10, i == 0 ? 0 : c - 1);
        bytes += i + 1 < kBombDepth ? shortEntry("D          ", 0x10, c + 1) : shortEntry("END     TXT", 0x20, 0);
        patch(card.image, card.volume.clusterStart(c), bytes);
    }
}

// Folders are told apart by their cluster, so the count still works when a damaged ".." has
// changed the folder's path.
std::size_t entriesIn(const CardListing& listing, std::uint32_t folderCluster) {
    std::size_t count = 0;
    for (const CardEntry& entry : listing.entries) count += entry.folderCluster == folderCluster;
    return count;
}

// Looks in all folders and gives the first match, for cases where the change alters the path that
// entryNamed would need. The pointer is into the listing and lasts no longer than it.
const CardEntry* entryCalled(const CardListing& listing, const std::string& name) {
    for (const CardEntry& entry : listing.entries) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

// One kind of damage: change patches the image in place, and expect checks the listing read
// afterwards. what describes the case and also gives the test its name.
struct HostileCase {
    const char* what;
    std::function<void(const Card&)> change;
    std::function<void(const Card&, const CardListing&)> expect;
};

// Shows the case's description in GoogleTest's output instead of the bytes of its two functions.
void PrintTo(const HostileCase& hostile, std::ostream* os) { *os << hostile.what; }

class HostileFolders : public testing::TestWithParam<HostileCase> {};

// Makes the same small card for each case, reads it once clean to learn where its parts lie,
// applies the case's change and reads it again from the start.
TEST_P(HostileFolders, EndAndBelieveOnlyWhatHoldsTogether) {
    scratchDir dir;
    Card card;
    card.image = dir / "card.img";
    blankImage(card.image, 8 * 1024 * 1024);
    // One 512-byte sector per cluster makes small files span several: 2000 bytes take four
    // clusters and 700 take two.
    ASSERT_TRUE(run({"mkfs.fat", "-F", "16", "-s", "1", card.image.string()})) << "mkfs.fat (dosfstools) failed";
    ASSERT_TRUE(run({"mmd", "-i", card.image.string(), "::/A", "::/A/B"}));
    sourceFile(dir / "chain", randomBytes(2000, 1), 1600000000);
    sourceFile(dir / "long", randomBytes(700, 2), 1600000000);
    ASSERT_TRUE(run({"mcopy", "-i", card.image.string(), (dir / "chain").string(), "::/CHAIN.BIN"}));
    ASSERT_TRUE(run({"mcopy", "-i", card.image.string(), (dir / "long").string(), "::/A/B/Long file name.jpg"}));
    {
        // The scope closes the clean image before it is patched. The entries are copied into card
        // because the pointers end with this listing.
        openImage opened(card.image);
        const CardListing clean = opened.listing();
        ASSERT_EQ(clean.volumes.size(), 1u);
        card.volume = clean.volumes[0];
        const CardEntry* chained = entryNamed(clean, "", "CHAIN.BIN");
        const CardEntry* longName = entryNamed(clean, "A/B", "Long file name.jpg");
        const CardEntry* b = entryNamed(clean, "A", "B");
        ASSERT_TRUE(chained && longName && b);
        // The four clusters must follow each other, since the loop case takes firstCluster + 1 for
        // the second link of the chain.
        ASSERT_EQ(chained->chain, (std::vector<ClusterRun>{{chained->firstCluster, 4}}));
        card.chained = *chained;
        card.longName = *longName;
        // B's entry lies in A, so its folderCluster is A's cluster, and its firstCluster is where
        // B's own entries are.
        card.a = b->folderCluster;
        card.b = b->firstCluster;
        card.inB = entriesIn(clean, card.b);
    }
    GetParam().change(card);
    // A new reader on a new descriptor, so nothing learned from the clean card carries over.
    openImage opened(card.image);
    GetParam().expect(card, opened.listing());
}

INSTANTIATE_TEST_SUITE_P(
    Cards, HostileFolders,
    testing::Values(
        HostileCase{"a loop in a FAT chain",
                    [](const Card& card) { setFat(card, card.chained.firstCluster + 1, card.chained.firstCluster); },
                    [](const Card&, const CardListing& listing) {
                        // The second cluster now leads back to the first. The file must stay
                        // listed, but without a chain, as its links never reach an end.
                        const CardEntry* entry = entryNamed(listing, "", "CHAIN.BIN");
                        ASSERT_NE(entry, nullptr);
                        EXPECT_TRUE(entry->chain.empty());
                    }},
        HostileCase{"a chain that leaves the volume",
                    [](const Card& card) { setFat(card, card.chained.firstCluster, 0xFFF0); },
                    [](const Card&, const CardListing& listing) {
                        // 0xFFF0 is 65520, far beyond a volume of fewer than 16384 clusters, so
                        // the link cannot be followed.
                        EXPECT_TRUE(entryNamed(listing, "", "CHAIN.BIN")->chain.empty());
                    }},
        HostileCase{"a size longer than its chain",
                    [](const Card& card) { patch(card.image, card.chained.at + 28, bytes16(20000)); },
                    [](const Card&, const CardListing& listing) {
                        // Offset 28 is the entry's size. 20000 bytes would need 40 clusters of 512
                        // bytes, but the chain has four. Two bytes suffice for the patch, as the
                        // upper half of the size is already zero.
                        EXPECT_TRUE(entryNamed(listing, "", "CHAIN.BIN")->chain.empty());
                    }},
        HostileCase{
            "'..' naming its own folder",
            [](const Card& card) { patch(card.image, card.volume.clusterStart(card.b) + 32 + 26, bytes16(card.b)); },
            [](const Card& card, const CardListing& listing) {
                // The patch hits the second entry, "..", at 32, and its cluster field 26 bytes
                // further on. B then claims to be its own parent, so no path to the root can be
                // built and the folder is named by its cluster number.
                const CardEntry* entry = entryCalled(listing, "Long file name.jpg");
                ASSERT_NE(entry, nullptr);
                EXPECT_EQ(entry->folder, "(folder " + std::to_string(card.b) + ")");
            }},
        HostileCase{
            "two folders whose '..' name each other",
            [](const Card& card) { patch(card.image, card.volume.clusterStart(card.a) + 32 + 26, bytes16(card.b)); },
            [](const Card& card, const CardListing& listing) {
                // A's ".." now names B while B's still names A, so following parents would go
                // round forever. The walk has to stop, and both the file and the rest of B must
                // still be listed.
                const CardEntry* entry = entryCalled(listing, "Long file name.jpg");
                ASSERT_NE(entry, nullptr);
                EXPECT_EQ(entriesIn(listing, card.b), card.inB);
                // A's own name is not believed: it lies in a folder that A's ".." does not name.
                EXPECT_EQ(entry->folder, "(folder " + std::to_string(card.a) + ")/B");
            }},
        HostileCase{"'.' naming another cluster",
                    [](const Card& card) { patch(card.image, card.volume.clusterStart(card.b) + 26, bytes16(card.a)); },
                    [](const Card&, const CardListing& listing) {
                        // A folder's "." must name the cluster it lies in. When it names A
                        // instead, B is not taken for a folder, and its file is missing from the
                        // whole listing, not just from A/B.
                        EXPECT_EQ(entryCalled(listing, "Long file name.jpg"), nullptr);
                    }},
        HostileCase{
            "a folder entry naming the folder it lies in",
            [](const Card& card) { patch(card.image, card.longName.at + 32, shortEntry("SELF       ", 0x10, card.b)); },
            [](const Card& card, const CardListing& listing) {
                // SELF goes into the slot after the long-named file and points back at B. It
                // counts as one more entry, and B's contents must not be listed again beneath it.
                EXPECT_EQ(entriesIn(listing, card.b), card.inB + 1);
                EXPECT_NE(entryNamed(listing, "A/B", "SELF"), nullptr);
            }},
        HostileCase{"a long name whose checksum disagrees",
                    [](const Card& card) {
                        // The 18 characters of the name need two long-name entries of up to 13
                        // each, stored just before the short entry. Byte 13 of each holds the
                        // checksum of the short name, so both are changed.
                        patch(card.image, card.longName.at - 32 + 13, "\x01");
                        patch(card.image, card.longName.at - 64 + 13, "\x01");
                    },
                    [](const Card& card, const CardListing& listing) {
                        EXPECT_EQ(entryNamed(listing, "A/B", "Long file name.jpg"), nullptr);
                        // With the long name rejected, the file is listed under its short name and
                        // still starts at the same cluster.
                        const CardEntry* entry = entryNamed(listing, "A/B", card.longName.shortName);
                        ASSERT_NE(entry, nullptr);
                        EXPECT_EQ(entry->firstCluster, card.longName.firstCluster);
                    }},
        HostileCase{"a depth bomb of nested folders", writeDepthBomb,
                    [](const Card&, const CardListing& listing) {
                        const CardEntry* end = entryCalled(listing, "END.TXT");
                        ASSERT_NE(end, nullptr);
                        // Followed up kDeepestFolder folders, each "D", and no further.
                        std::string expected = "D";
                        // Starts at 1 because the first "D" is already there: a limit of 3 would
                        // give "D/D/D".
                        for (std::size_t i = 1; i < kDeepestFolder; ++i) expected += "/D";
                        EXPECT_EQ(end->folder, expected);
                        std::size_t folders = 0;
                        for (const CardEntry& entry : listing.entries) folders += entry.name == "D";
                        // Of the 200 folders, the last holds END.TXT and the other 199 hold a "D".
                        // The limit shortens the path but must not lose entries.
                        EXPECT_EQ(folders, kBombDepth - 1);
                    }}),
    [](const testing::TestParamInfo<HostileCase>& info) {
        // GoogleTest allows letters, digits and underscores in these names, so "a loop in a FAT
        // chain" becomes "a_loop_in_a_FAT_chain". The results must stay distinct from case to
        // case.
        std::string name;
        for (const char* c = info.param.what; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// The device through the operating system, but for a range of bytes that does not read, as a
// failing card's bad sectors.
class badRange : public DeviceReader {
public:
    // The range is half open: the byte at from fails and the byte at to reads.
    badRange(std::uint64_t from, std::uint64_t to) : from(from), to(to) {}
    DeviceGeometry geometry(int fd) override { return posixDeviceReader().geometry(fd); }
    ssize_t read(int fd, void* buffer, std::size_t bytes) override {
        return posixDeviceReader().read(fd, buffer, bytes);
    }
    ssize_t readAt(int fd, void* buffer, std::size_t bytes, std::int64_t offset) override {
        const auto start = static_cast<std::uint64_t>(offset);
        // A read that touches the range anywhere fails as a whole. With a range of 4096 to 4608,
        // reading 4096 bytes from 0 succeeds, but reading 8192 from 0 fails, although most of it
        // lies outside.
        if (start < to && start + bytes > from) {
            // EIO is what the system reports for a sector that cannot be read.
            errno = EIO;
            return -1;
        }
        return posixDeviceReader().readAt(fd, buffer, bytes, offset);
    }
    std::int64_t skip(int fd, std::int64_t bytes) override { return posixDeviceReader().skip(fd, bytes); }

private:
    std::uint64_t from, to;
};

TEST(CardFolders, AnUnreadableClusterCostsOnlyItsFolder) {
    scratchDir dir;
    const fs::path image = dir / "card.img";
    blankImage(image, 8 * 1024 * 1024);
    const std::vector<std::string> format = {"mkfs.fat", "-F", "16", "-s", "1", image.string()};
    ASSERT_TRUE(run(format)) << "mkfs.fat (dosfstools) failed";
    ASSERT_TRUE(run({"mmd", "-i", image.string(), "::/A", "::/B"}));
    sourceFile(dir / "photo", randomBytes(700, 1), 1600000000);
    ASSERT_TRUE(run({"mcopy", "-i", image.string(), (dir / "photo").string(), "::/A/IN_A.JPG"}));
    ASSERT_TRUE(run({"mcopy", "-i", image.string(), (dir / "photo").string(), "::/B/IN_B.JPG"}));
    // Formatting again empties the tables and the root folder but leaves the data clusters, where
    // the entries of A and B still stand.
    ASSERT_TRUE(run(format));  // both folders are found by their shape alone now
    CardVolume volume;
    std::uint32_t a = 0, b = 0;
    {
        openImage opened(image);
        const CardListing clean = opened.listing();
        // Both files must show up while everything reads; otherwise a missing IN_A.JPG below would
        // prove nothing about the bad range.
        ASSERT_TRUE(entryCalled(clean, "IN_A.JPG") && entryCalled(clean, "IN_B.JPG"));
        volume = clean.volumes[0];
        a = entryCalled(clean, "IN_A.JPG")->folderCluster;
        b = entryCalled(clean, "IN_B.JPG")->folderCluster;
    }
    // A's folder does not read; B's lies in the same MiB of the card.
    badRange bad(volume.clusterStart(a), volume.clusterStart(a) + volume.clusterBytes);
    // Opened by hand because openImage gives its reader no device to read through, and this test
    // has to pass in the failing one.
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    DeviceCardReader card(fd, bad);
    const CardListing listing = readCardListing(card);
    ::close(fd);
    EXPECT_EQ(entryCalled(listing, "IN_A.JPG"), nullptr);
    // A reader that fetched a large block and gave it up on an error would lose B together with A,
    // so this checks that the readable part around the bad cluster is still used.
    const CardEntry* inB = entryCalled(listing, "IN_B.JPG");
    ASSERT_NE(inB, nullptr);
    EXPECT_EQ(inB->folderCluster, b);
}

}  // namespace
