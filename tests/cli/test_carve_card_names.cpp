// What the card's folders give the carver's results: names, folders and times of the carved
// files, and files that carving alone does not give back whole, recovered from their entries.
// The cards are made by the real tools (mkfs.fat, mtools, mkfs.exfat) as users make them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "carver_run.h"
#include "support/card_image.h"

namespace fs = std::filesystem;
using namespace testSupport;

namespace {

// A sparse file of zeros.
void blank(const fs::path& image, std::uint64_t bytes) {
    std::ofstream(image, std::ios::binary | std::ios::trunc).close();
    fs::resize_file(image, bytes);
}

Bytes noise(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (char& c : bytes) c = static_cast<char>(generator() & 0x7F);  // no 0xFF: no JPEG marker in it
    return bytes;
}

// Copies bytes onto the FAT image as path ("::/DCIM/100CANON/IMG_0001.JPG"), last changed at `modified`.
bool copyOn(const fs::path& image, const fs::path& scratch, const Bytes& bytes, const std::string& path,
            std::time_t modified = 1600000000) {
    const fs::path source = scratch / "source";
    writeFile(source, bytes);
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    ::utimensat(AT_FDCWD, source.c_str(), times, 0);
    return runTool({"mcopy", "-m", "-i", image.string(), source.string(), path}).has_value();
}

// The JSON of a carving run, with its files by the name on the card.
struct Carved {
    nlohmann::json doc;
    std::map<std::string, nlohmann::json> byCardName;
};

Carved carve(const fs::path& image, const fs::path& outdir) {
    const CarverResult run = runCarver({"--json", image.string(), outdir.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    Carved carved;
    carved.doc = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(carved.doc.is_discarded()) << run.out;
    if (carved.doc.is_discarded()) return carved;
    for (const auto& file : carved.doc["files"]) carved.byCardName[file["card_name"].get<std::string>()] = file;
    return carved;
}

// mkfs.fat (dosfstools) and mtools make the cards.
#define SKIP_WITHOUT_TOOLS()                                               \
    if (!runTool({"sh", "-c", "command -v mkfs.fat && command -v mcopy"})) \
    GTEST_SKIP() << "needs mkfs.fat (dosfstools) and mtools"

// A camera's FAT32 card, quick-formatted after use: the carved photos get their names, their
// folder and their times back, in the JSON and in the list (a line again, whole, once named).
TEST(CarveCardNames, PhotosOfAQuickFormattedCardGetTheirNamesFoldersAndTimes) {
    SKIP_WITHOUT_TOOLS();
    ScratchFolder scratch;
    const fs::path image = scratch / "card.img";
    blank(image, 40 * 1024 * 1024);
    const std::vector<std::string> format = {"mkfs.fat", "-F", "32", "-s", "1", image.string()};
    ASSERT_TRUE(runTool(format));
    ASSERT_TRUE(runTool({"mmd", "-i", image.string(), "::/DCIM", "::/DCIM/100CANON"}));
    const std::vector<std::pair<std::string, std::string>> photos = {{"jpg/ia-Canon_40D.jpg", "IMG_0001.JPG"},
                                                                     {"jpg/ia-Kodak_CX7530.jpg", "Holiday at sea.jpg"}};
    for (const auto& [file, name] : photos)
        ASSERT_TRUE(copyOn(image, scratch.path(), fixture(file), "::/DCIM/100CANON/" + name));
    ASSERT_TRUE(runTool(format));  // the quick format: a new FAT and root, the folders' clusters stay

    const Carved carved = carve(image, scratch / "out");
    ASSERT_EQ(carved.doc["files"].size(), photos.size()) << carved.doc.dump(1);
    char expectedTime[32];
    const std::time_t modified = 1600000000;
    std::strftime(expectedTime, sizeof expectedTime, "%Y-%m-%d %H:%M:%S", std::localtime(&modified));
    for (const auto& [file, name] : photos) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(carved.byCardName.count(name)) << carved.doc.dump(1);
        const auto& record = carved.byCardName.at(name);
        // The root that named DCIM is gone: the folder is known from 100CANON's own entry on.
        const std::string folder = record["card_folder"];
        EXPECT_TRUE(folder.ends_with("/100CANON")) << folder;
        EXPECT_EQ(record["card_time"], expectedTime);
        EXPECT_EQ(record["ended"], "format");
        EXPECT_EQ(readFile(scratch / "out" / record["filename"].get<std::string>()), fixture(file));
    }

    const CarverResult list = runCarver({image.string(), (scratch / "list").string()});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const auto rows = outputRows(list.out);
    // Each photo's line as it was carved, with the card's fields empty, then again when named.
    ASSERT_EQ(rows.size(), 2 * photos.size()) << list.out;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 11u);
        EXPECT_EQ(rows[i][8], "");
        const auto& named = rows[photos.size() + i];
        ASSERT_EQ(named.size(), 11u);
        EXPECT_EQ(named[0], rows[i][0]);
        EXPECT_EQ(named[8], photos[i].second);
        EXPECT_TRUE(named[9].ends_with("/100CANON")) << named[9];
        EXPECT_EQ(named[10], expectedTime);
    }
}

// A live card whose photo lies in two pieces (a hole left by a deleted file, filled first):
// carving takes the clusters one after the other and gets it wrong; the FAT's chain gives it
// back whole, under its own name.
TEST(CarveCardNames, AFragmentedLiveFileComesBackWholeByItsChain) {
    SKIP_WITHOUT_TOOLS();
    ScratchFolder scratch;
    const fs::path image = scratch / "card.img";
    blank(image, 16 * 1024 * 1024);
    // FAT16, whose free clusters mtools takes from the volume's start: the hole first.
    ASSERT_TRUE(runTool({"mkfs.fat", "-F", "16", "-s", "2", image.string()}));  // clusters of 1 KiB
    ASSERT_TRUE(copyOn(image, scratch.path(), noise(3 * 1024, 1), "::/GAP.BIN"));
    ASSERT_TRUE(copyOn(image, scratch.path(), noise(8 * 1024, 2), "::/KEEP.BIN"));
    ASSERT_TRUE(runTool({"mdel", "-i", image.string(), "::/GAP.BIN"}));
    const Bytes photo = fixture("jpg/ia-Canon_40D.jpg");  // more than the hole of three clusters
    ASSERT_GT(photo.size(), 3u * 1024);
    ASSERT_TRUE(copyOn(image, scratch.path(), photo, "::/IMG_0007.JPG"));

    const Carved carved = carve(image, scratch / "out");
    ASSERT_TRUE(carved.byCardName.count("IMG_0007.JPG")) << carved.doc.dump(1);
    const auto& record = carved.byCardName.at("IMG_0007.JPG");
    EXPECT_EQ(record["ended"], "card's folder entry");
    EXPECT_EQ(record["card_folder"], "");
    EXPECT_EQ(record["size_bytes"], photo.size());
    EXPECT_EQ(readFile(scratch / "out" / record["filename"].get<std::string>()), photo);
    // The carved file at the same place, taken contiguously, is not the photo.
    bool carvedToo = false;
    for (const auto& file : carved.doc["files"]) {
        if (file["first_sector"] != record["first_sector"] || file["ended"] == "card's folder entry") continue;
        carvedToo = true;
        EXPECT_NE(readFile(scratch / "out" / file["filename"].get<std::string>()), photo);
    }
    EXPECT_TRUE(carvedToo) << carved.doc.dump(1);
}

// The same on a card quick-formatted since, whose chain is gone: the photo was cut by the
// camera photo stored in its gap, and carving takes it up again in the cluster behind that one,
// the volume's own clusters telling where.
TEST(CarveCardNames, APhotoAroundAnotherOnAQuickFormattedCardIsPutTogetherBehindIt) {
    SKIP_WITHOUT_TOOLS();
    ScratchFolder scratch;
    const fs::path image = scratch / "card.img";
    blank(image, 16 * 1024 * 1024);
    const std::vector<std::string> format = {"mkfs.fat", "-F", "16", "-s", "2", image.string()};
    ASSERT_TRUE(runTool(format));  // clusters of 1 KiB
    ASSERT_TRUE(copyOn(image, scratch.path(), noise(40 * 1024, 1), "::/GAP.BIN"));
    const Bytes between = fixture("jpg/ia-Canon_40D.jpg");
    ASSERT_TRUE(copyOn(image, scratch.path(), between, "::/IMG_0001.JPG"));
    ASSERT_TRUE(runTool({"mdel", "-i", image.string(), "::/GAP.BIN"}));
    const Bytes photo = fixture("jpg/ia-xmp-no_exif.jpg");  // its scan data begins inside the hole
    ASSERT_TRUE(copyOn(image, scratch.path(), photo, "::/IMG_0002.JPG"));
    ASSERT_TRUE(runTool(format));

    const Carved carved = carve(image, scratch / "out");
    std::map<std::string, std::string> endedByContent;
    for (const auto& file : carved.doc["files"]) {
        const Bytes content = readFile(scratch / "out" / file["filename"].get<std::string>());
        if (content == photo) endedByContent["photo"] = file["ended"];
        if (content == between) endedByContent["between"] = file["ended"];
    }
    EXPECT_EQ(endedByContent["photo"], "format, reassembled") << carved.doc.dump(1);
    EXPECT_EQ(endedByContent["between"], "format") << carved.doc.dump(1);
}

// A photo with data behind its end-of-image marker (a second picture, a depth map, as phones
// add), deleted from an exFAT card: carving ends it at the marker and misses the rest; its
// entry, which keeps its size and says its clusters follow one another, gives it back whole.
TEST(CarveCardNames, ADeletedContiguousExfatFileComesBackWholeFromItsEntry) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a loop device";
    if (!runTool({"sh", "-c", "command -v mkfs.exfat && command -v mount.exfat-fuse"}))
        GTEST_SKIP() << "needs mkfs.exfat (exfatprogs) and exfat-fuse";
    ScratchFolder scratch;
    const fs::path image = scratch / "stick.img";
    blank(image, 8 * 1024 * 1024);
    ASSERT_TRUE(runTool({"mkfs.exfat", "-b", "4K", "-c", "4K", image.string()}));
    Bytes photo = fixture("jpg/ia-Canon_40D.jpg");
    const std::size_t marker = photo.size();
    const Bytes trailer = noise(9000, 3);
    photo.insert(photo.end(), trailer.begin(), trailer.end());
    {
        const auto loop = runTool({"losetup", "-f", "--show", image.string()});
        if (!loop) GTEST_SKIP() << "cannot attach a loop device";
        const std::string device = loop->substr(0, loop->find('\n'));
        const fs::path mount = scratch / "mnt";
        fs::create_directories(mount);
        const bool mounted = runTool({"mount.exfat-fuse", device, mount.string()}).has_value();
        if (mounted) {
            fs::create_directories(mount / "DCIM" / "100MSDCF");
            writeFile(mount / "DCIM" / "100MSDCF" / "DSC00042.JPG", photo);
            fs::remove(mount / "DCIM" / "100MSDCF" / "DSC00042.JPG");
            runTool({"umount", mount.string()});
        }
        runTool({"losetup", "-d", device});
        if (!mounted) GTEST_SKIP() << "cannot mount exFAT through FUSE (exfat-fuse)";
    }

    const Carved carved = carve(image, scratch / "out");
    ASSERT_TRUE(carved.byCardName.count("DSC00042.JPG")) << carved.doc.dump(1);
    const auto& record = carved.byCardName.at("DSC00042.JPG");
    EXPECT_EQ(record["ended"], "card's folder entry");
    EXPECT_EQ(record["card_folder"], "DCIM/100MSDCF");
    EXPECT_EQ(readFile(scratch / "out" / record["filename"].get<std::string>()), photo);
    // Carving alone: the photo up to its marker, no name.
    bool cutAtMarker = false;
    for (const auto& file : carved.doc["files"])
        cutAtMarker |=
            file["first_sector"] == record["first_sector"] && file["size_bytes"] == marker && file["card_name"] == "";
    EXPECT_TRUE(cutAtMarker) << carved.doc.dump(1);
}

}  // namespace
