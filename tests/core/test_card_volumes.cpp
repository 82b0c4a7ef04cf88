// The volumes of a card, found as the tools laid them out: FAT12/16/32 and exFAT at the card's
// start or in the partitions of a master boot record or a GUID table, from the backup boot
// sector or header where the first is damaged, and nothing from boot sectors whose fields lie.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "card_images.h"
#include "file_bytes.h"
#include "filesystem/card_volumes.h"
#include "filesystem/exfat_boot_sector.h"
#include "filesystem/fat_boot_sector.h"
#include "filesystem/partition_table.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;
using namespace cardImages;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// dump.exfat's "name: value" lines of the boot sector region.
std::map<std::string, std::uint64_t> exfatDump(const fs::path& image) {
    std::map<std::string, std::uint64_t> fields;
    std::istringstream lines(platform::runProgram({"dump.exfat", image.string()}).output);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        // For a blank value find_first_not_of gives npos, and erasing that many characters leaves
        // the string empty, which the next check skips.
        value.erase(0, value.find_first_not_of(" \t"));
        // Values that do not begin with a digit are passed over because std::stoull would throw on
        // them. The cast is needed since isdigit is undefined for a negative char.
        if (value.empty() || !std::isdigit(static_cast<unsigned char>(value[0]))) continue;
        // Base 0 takes decimal as well as 0x-prefixed numbers, and text after the number is
        // ignored. A name that occurs twice keeps its last value.
        fields[line.substr(0, colon)] = std::stoull(value, nullptr, 0);
    }
    return fields;
}

// An exFAT volume of `bytes` made by mkfs.exfat; false where the tool is missing.
bool makeExfat(const fs::path& image, std::uint64_t bytes, const std::string& clusterSize = "4K") {
    blankImage(image, bytes);
    return run({"mkfs.exfat", "-b", "4K", "-c", clusterSize, image.string()});
}

// Copies a whole volume image into a card image at offset.
void placeVolume(const fs::path& card, std::uint64_t offset, const fs::path& volume) {
    patch(card, offset, readFile(volume));
}

// One card for mkfs.fat to format, with the file system that the search must then recognise in it.
struct FatLayout {
    int bits;               // mkfs.fat -F
    int sectorsPerCluster;  // -s
    std::uint64_t imageBytes;
    CardFileSystem kind;
};

// GoogleTest finds this overload by the argument's namespace, so it has to stay beside FatLayout;
// without it a failure would print the struct's raw bytes.
void PrintTo(const FatLayout& layout, std::ostream* os) {
    *os << "FAT" << layout.bits << ", " << layout.sectorsPerCluster << " sectors a cluster";
}

class FatLayouts : public testing::TestWithParam<FatLayout> {};

// The tools make the volume and store a file in it; the code under test then has to find both. The
// photo's bytes, read back through the listed clusters, prove the geometry: a data start or
// cluster size off by one sector would give other bytes.
TEST_P(FatLayouts, VolumeAtTheStartGivesClustersWhereMtoolsPutAFile) {
    const FatLayout layout = GetParam();
    scratchDir dir;
    const fs::path image = dir / "card.img";
    blankImage(image, layout.imageBytes);
    ASSERT_TRUE(run({"mkfs.fat", "-F", std::to_string(layout.bits), "-s", std::to_string(layout.sectorsPerCluster),
                     image.string()}))
        << "mkfs.fat (dosfstools) failed";
    // The size grows with the cluster so that the chain has several clusters in each layout: 3700
    // bytes fill 8 clusters of 512, and 8600 bytes fill 3 clusters of 4096.
    const std::string photo = randomBytes(3000 + 700 * layout.sectorsPerCluster, 7);
    sourceFile(dir / "photo.jpg", photo, 1600000000);
    ASSERT_TRUE(run({"mcopy", "-i", image.string(), (dir / "photo.jpg").string(), "::/PHOTO.JPG"}));

    // Opened only now, after mkfs.fat and mcopy have finished writing the image.
    openImage card(image);
    const std::vector<CardVolume> volumes = findCardVolumes(card.reader());
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].kind, layout.kind);
    EXPECT_EQ(volumes[0].start, 0u);
    EXPECT_EQ(volumes[0].clusterBytes, 512u * layout.sectorsPerCluster);
    EXPECT_FALSE(volumes[0].fromBackup);

    const CardListing listing = card.listing();
    const CardEntry* entry = entryNamed(listing, "", "PHOTO.JPG");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->size, photo.size());
    EXPECT_EQ(fileBytes(image, volumes[0], *entry, entry->chain), photo);
    EXPECT_FALSE(entry->chain.empty());
}

// The number of clusters decides the FAT's width, so image and cluster size must fit together: 1
// MiB in 512-byte clusters gives about 2000 (FAT12), 64 MiB in 4 KiB clusters about 16000 (FAT16),
// 300 MiB in 4 KiB clusters about 76000 (FAT32).
INSTANTIATE_TEST_SUITE_P(Mkfs, FatLayouts,
                         testing::Values(FatLayout{12, 1, 1 * kMiB, CardFileSystem::fat12},
                                         FatLayout{12, 4, 2 * kMiB, CardFileSystem::fat12},
                                         FatLayout{16, 1, 8 * kMiB, CardFileSystem::fat16},
                                         FatLayout{16, 8, 64 * kMiB, CardFileSystem::fat16},
                                         FatLayout{32, 1, 40 * kMiB, CardFileSystem::fat32},
                                         FatLayout{32, 8, 300 * kMiB, CardFileSystem::fat32}),
                         [](const testing::TestParamInfo<FatLayout>& info) {
                             // Test names may hold only letters, digits and underscores, and must
                             // differ within the suite; width and cluster size together do, as in
                             // Fat12Sectors4.
                             return "Fat" + std::to_string(info.param.bits) + "Sectors" +
                                    std::to_string(info.param.sectorsPerCluster);
                         });

TEST(CardVolumes, ExfatLayoutAsDumpExfatReadsIt) {
    for (const std::string clusterSize : {"4K", "32K"}) {
        scratchDir dir;
        const fs::path image = dir / "card.img";
        if (!makeExfat(image, 8 * kMiB, clusterSize)) GTEST_SKIP() << "needs mkfs.exfat (exfatprogs)";
        std::map<std::string, std::uint64_t> dump = exfatDump(image);
        // The map's operator[] below would quietly insert 0 for a name the tool did not print, so
        // a missing heap offset has to stop the test here.
        ASSERT_TRUE(dump.count("Cluster Heap Offset (sector offset)")) << "dump.exfat gave no heap offset";

        openImage card(image);
        const std::vector<CardVolume> volumes = findCardVolumes(card.reader());
        ASSERT_EQ(volumes.size(), 1u) << clusterSize;
        const CardVolume& v = volumes[0];
        EXPECT_EQ(v.kind, CardFileSystem::exfat);
        // dump.exfat counts these offsets in sectors from the volume's start. The volume begins at
        // byte 0 of the card, so multiplying by 512 gives the byte position on the card as well.
        EXPECT_EQ(v.dataStart, dump["Cluster Heap Offset (sector offset)"] * 512);
        EXPECT_EQ(v.fatStart, dump["FAT Offset(sector offset)"] * 512);
        EXPECT_EQ(v.clusterCount, dump["Cluster Count"]);
        EXPECT_EQ(v.rootCluster, dump["Root Cluster (cluster offset)"]);
        // The dump gives the exponent: 3 means 512 << 3 = 4096 bytes, 6 means 32768.
        EXPECT_EQ(v.clusterBytes, 512u << dump["Sector per Cluster bits"]);
    }
}

TEST(CardVolumes, DamagedFirstBootSectorGivesWayToTheBackup) {
    scratchDir dir;
    // FAT32: the first sector wiped, the backup in sector 6 stands.
    const fs::path fat = dir / "fat32.img";
    blankImage(fat, 40 * kMiB);
    ASSERT_TRUE(run({"mkfs.fat", "-F", "32", "-s", "1", fat.string()})) << "mkfs.fat (dosfstools) failed";
    std::vector<CardVolume> sound;
    {
        // The inner block closes the image before it is patched, and the layout found here is the
        // measure for the one read from the backup later.
        openImage card(fat);
        sound = findCardVolumes(card.reader());
    }
    ASSERT_EQ(sound.size(), 1u);
    patch(fat, 0, std::string(512, '\0'));
    {
        openImage card(fat);
        const std::vector<CardVolume> volumes = findCardVolumes(card.reader());
        ASSERT_EQ(volumes.size(), 1u);
        EXPECT_TRUE(volumes[0].fromBackup);
        EXPECT_EQ(volumes[0].dataStart, sound[0].dataStart);
        EXPECT_EQ(volumes[0].rootCluster, sound[0].rootCluster);
        EXPECT_EQ(volumes[0].clusterCount, sound[0].clusterCount);
    }

    // exFAT: one byte of an extended boot sector changed, so the region's checksum disagrees;
    // the backup region (sectors 12 to 23) stands. Then the backup's checksum too: nothing.
    const fs::path ex = dir / "exfat.img";
    if (!makeExfat(ex, 8 * kMiB)) GTEST_SKIP() << "needs mkfs.exfat (exfatprogs)";
    {
        openImage card(ex);
        sound = findCardVolumes(card.reader());
    }
    ASSERT_EQ(sound.size(), 1u);
    EXPECT_FALSE(sound[0].fromBackup);
    // Byte 100 of sector 3. The boot sector in sector 0 keeps sound fields, so nothing but the
    // checksum over the region can tell that something changed.
    patch(ex, 3 * 512 + 100, "\x5A");
    {
        openImage card(ex);
        const std::vector<CardVolume> volumes = findCardVolumes(card.reader());
        ASSERT_EQ(volumes.size(), 1u);
        EXPECT_TRUE(volumes[0].fromBackup);
        EXPECT_EQ(volumes[0].dataStart, sound[0].dataStart);
        EXPECT_EQ(volumes[0].clusterCount, sound[0].clusterCount);
    }
    // The same byte of the same sector in the backup region, which begins at sector 12. With both
    // checksums wrong, the intact fields in sector 0 must not be enough for a volume.
    patch(ex, (12 + 3) * 512 + 100, "\x5A");
    openImage card(ex);
    EXPECT_TRUE(findCardVolumes(card.reader()).empty());
}

TEST(CardVolumes, PartitionsOfAMasterBootRecordAndOfAGuidTable) {
    scratchDir dir;
    const fs::path fat = dir / "fat16.img";
    const fs::path ex = dir / "exfat.img";
    blankImage(fat, 8 * kMiB);
    ASSERT_TRUE(run({"mkfs.fat", "-F", "16", "-s", "1", fat.string()})) << "mkfs.fat (dosfstools) failed";
    if (!makeExfat(ex, 8 * kMiB)) GTEST_SKIP() << "needs mkfs.exfat (exfatprogs)";

    for (const std::string label : {"dos", "gpt"}) {
        SCOPED_TRACE(label);
        const fs::path card = dir / (label + ".img");
        // The second partition ends at 18 MiB, which leaves room at the end of the card for the
        // backup GUID table.
        blankImage(card, 20 * kMiB);
        // Two partitions at 1 MiB and 10 MiB, 8 MiB each.
        const std::string script = "label: " + label + "\nstart=2048, size=16384\nstart=20480, size=16384\n";
        // sfdisk counts in sectors of 512 bytes: 2048 is 1 MiB, 20480 is 10 MiB and 16384 is 8
        // MiB.
        writeFile(dir / "layout", script);
        // A shell is needed because sfdisk reads the layout from standard input. The paths arrive
        // as $0 and $1, not pasted into the command, so no character in them needs escaping.
        const platform::ProcessOutput made =
            platform::runProgram({"sh", "-c", "sfdisk --no-reread --no-tell-kernel \"$0\" < \"$1\" >/dev/null",
                                  card.string(), (dir / "layout").string()});
        ASSERT_TRUE(made.succeeded()) << "needs sfdisk (fdisk)";
        // The volumes go in after partitioning, each at the start of its partition, so the table
        // and the boot sectors have to agree.
        placeVolume(card, 1 * kMiB, fat);
        placeVolume(card, 10 * kMiB, ex);

        openImage opened(card);
        const PartitionTable table = readPartitionTable(opened.reader());
        EXPECT_EQ(table.scheme, label == "gpt" ? PartitionScheme::gpt : PartitionScheme::mbr);
        ASSERT_EQ(table.partitions.size(), 2u);
        EXPECT_EQ(table.partitions[1].start, 10 * kMiB);
        EXPECT_EQ(table.partitions[1].bytes, 8 * kMiB);
        const std::vector<CardVolume> volumes = findCardVolumes(opened.reader());
        ASSERT_EQ(volumes.size(), 2u);
        EXPECT_EQ(volumes[0].kind, CardFileSystem::fat16);
        EXPECT_EQ(volumes[0].start, 1 * kMiB);
        EXPECT_EQ(volumes[1].kind, CardFileSystem::exfat);
        EXPECT_EQ(volumes[1].start, 10 * kMiB);
        // dataStart counts from the card's start, not from the partition's: a value relative to
        // the volume would be far below 10 MiB.
        EXPECT_GT(volumes[1].dataStart, 10 * kMiB);
    }

    // The GUID table's first header damaged: its CRC disagrees, the backup header at the last
    // sector gives the partitions. Both damaged: no table (the protective record names none).
    const fs::path gpt = dir / "gpt.img";
    // This is the card the loop's gpt round left behind. The header is in sector 1, and its byte
    // 40 is among those the CRC covers.
    patch(gpt, 512 + 40, "\x01");
    {
        openImage opened(gpt);
        const PartitionTable table = readPartitionTable(opened.reader());
        EXPECT_EQ(table.scheme, PartitionScheme::gpt);
        EXPECT_TRUE(table.fromBackup);
        EXPECT_EQ(findCardVolumes(opened.reader()).size(), 2u);
    }
    // The first header stays damaged from the step before, so after this patch neither copy has a
    // matching CRC.
    patch(gpt, 20 * kMiB - 512 + 40, "\x01");
    openImage opened(gpt);
    EXPECT_NE(readPartitionTable(opened.reader()).scheme, PartitionScheme::gpt);
    EXPECT_TRUE(findCardVolumes(opened.reader()).empty());
}

// Fields of a sound boot sector set to values out of their range (or out of the card's).
struct BadField {
    // Also the source of the test's name through caseName, so two entries must still differ once
    // their punctuation is replaced.
    const char* what;
    std::vector<std::pair<std::size_t, std::string>> fields;  // offset and new bytes
};

// A test's name from what its case does.
std::string caseName(const BadField& bad) {
    std::string name;
    // "FAT of 2^31 sectors" becomes FAT_of_2_31_sectors, since GoogleTest accepts no blanks or
    // signs in a name.
    for (const char* c = bad.what; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

void PrintTo(const BadField& bad, std::ostream* os) { *os << bad.what; }

// Works on its own copy of the sector. Each replacement has the length it replaces, so the sector
// keeps its 512 bytes and later offsets stay valid.
std::string withFields(std::string sector, const BadField& bad) {
    for (const auto& [offset, bytes] : bad.fields) sector.replace(offset, bytes.size(), bytes);
    return sector;
}

class FatBootFields : public testing::TestWithParam<BadField> {};

TEST_P(FatBootFields, AreNotBelieved) {
    scratchDir dir;
    const fs::path image = dir / "card.img";
    blankImage(image, 40 * kMiB);
    ASSERT_TRUE(run({"mkfs.fat", "-F", "32", "-s", "1", image.string()})) << "mkfs.fat (dosfstools) failed";
    std::string sector = bytesAt(image, 0, 512);
    const auto cardBytes = static_cast<std::uint64_t>(fs::file_size(image));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(sector.data());
    // The untouched sector must be accepted first; otherwise the refusal below could have a cause
    // other than the changed field.
    ASSERT_TRUE(fatVolumeFromBootSector(bytes, sector.size(), 0, cardBytes));
    sector = withFields(sector, GetParam());
    // The assignment may have given the string another buffer, so the pointer has to be taken
    // again.
    bytes = reinterpret_cast<const std::uint8_t*>(sector.data());
    EXPECT_FALSE(fatVolumeFromBootSector(bytes, sector.size(), 0, cardBytes)) << GetParam().what;
}

// Numbers are little-endian: "\0\x20" is 0x2000 = 8192. Strings with zero bytes are built with an
// explicit length, as a plain literal would end at the first zero. For the data area case, FATs of
// 0x100000 sectors and a volume of 0x1000000 sectors (8 GiB) agree with each other but not with
// the 40 MiB card.
INSTANTIATE_TEST_SUITE_P(
    Hostile, FatBootFields,
    testing::Values(BadField{"cluster size 0", {{13, std::string(1, '\0')}}},
                    BadField{"cluster size 3", {{13, "\x03"}}},
                    BadField{"sector size 100", {{11, std::string("\x64\0", 2)}}},
                    BadField{"sector size 8192", {{11, std::string("\0\x20", 2)}}},
                    BadField{"no FAT", {{16, std::string(1, '\0')}}}, BadField{"five FATs", {{16, "\x05"}}},
                    BadField{"no reserved sector", {{14, std::string("\0\0", 2)}}},
                    BadField{"data area past the card's end",
                             {{36, std::string("\0\0\x10\0", 4)}, {32, std::string("\0\0\0\x01", 4)}}},
                    BadField{"FAT of 2^31 sectors", {{36, std::string("\0\0\0\x80", 4)}}},
                    BadField{"root folder past the last cluster", {{44, "\xFF\xFF\xFF\x0F"}}},
                    BadField{"no signature", {{510, std::string("\0\0", 2)}}}),
    [](const testing::TestParamInfo<BadField>& info) { return caseName(info.param); });

class ExfatBootFields : public testing::TestWithParam<BadField> {};

TEST_P(ExfatBootFields, AreNotBelieved) {
    scratchDir dir;
    const fs::path image = dir / "card.img";
    if (!makeExfat(image, 8 * kMiB)) GTEST_SKIP() << "needs mkfs.exfat (exfatprogs)";
    std::string sector = bytesAt(image, 0, 512);
    const auto cardBytes = static_cast<std::uint64_t>(fs::file_size(image));
    // The boot sector is judged alone here, without the region's checksum, so a refusal below
    // comes from the field itself.
    ASSERT_TRUE(exfatVolumeFromBootSector(reinterpret_cast<const std::uint8_t*>(sector.data()), 512, 0, cardBytes));
    sector = withFields(sector, GetParam());
    EXPECT_FALSE(exfatVolumeFromBootSector(reinterpret_cast<const std::uint8_t*>(sector.data()), 512, 0, cardBytes))
        << GetParam().what;
}

// Sizes are exponents: with 512-byte sectors, 0x11 gives clusters of 2^(9+17) bytes = 64 MiB, and
// 0x0D gives sectors of 2^13 bytes. A volume of 2^62 sectors would overflow 64 bits once turned
// into bytes, so the check has to hold before such a product is trusted.
INSTANTIATE_TEST_SUITE_P(
    Hostile, ExfatBootFields,
    testing::Values(BadField{"clusters of 64 MiB", {{109, "\x11"}}}, BadField{"sector size 8 KiB", {{108, "\x0D"}}},
                    BadField{"no cluster", {{92, std::string(4, '\0')}}},
                    BadField{"cluster heap past the volume's end", {{88, std::string("\0\0\0\x40", 4)}}},
                    BadField{"volume of 2^62 sectors", {{72, std::string("\0\0\0\0\0\0\0\x40", 8)}}},
                    BadField{"three FATs", {{110, "\x03"}}}, BadField{"root folder in cluster 1", {{96, "\x01"}}},
                    BadField{"a FAT parameter block", {{11, "\x02"}}}, BadField{"revision 2", {{105, "\x02"}}}),
    [](const testing::TestParamInfo<BadField>& info) { return caseName(info.param); });

}  // namespace
