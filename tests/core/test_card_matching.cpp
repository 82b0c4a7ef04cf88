// Carved files named by the entries of the card: on a quick-formatted card of real photos
// carved by the real carving loop, and in the cases where entries and carved files disagree.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card_images.h"
#include "catalogue/formats_controller.h"
#include "catalogue/scan_type_set.h"
#include "file_bytes.h"
#include "filesystem/card_matching.h"
#include "recording_diagnostics.h"
#include "scan/carving_loop.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;
using namespace cardImages;

namespace {

class recordsSink : public ScanSink {
public:
    void fileFound(const FoundFileRecord& record) override { records.push_back(record); }
    std::vector<FoundFileRecord> records;
};

// Carves the card's JPEGs into store with these ends: the carved files as the scan's records
// describe them, and their bytes.
std::vector<CarvedFileFacts> carveJpegs(const fs::path& image, const fs::path& store, carvingEnds ends,
                                        std::vector<std::string>& bytes) {
    auto database = formatsController::initWithFile(fs::path(KELVARION_RESOURCES_DIR) / "kelvarion.pnn");
    EXPECT_TRUE(database);
    if (!database) return {};
    recordingDiagnostics diagnostics;
    diskProcs procs{diagnostics};
    ScanFlags flags;
    flags.action = true;
    recordsSink sink;
    carvingLoop loop(selectTypes(database->getFormats(), {"JPG"}).choosenFileTypes, flags, sink, procs, diagnostics,
                     tempStorePath(store));
    loop.useEnds(ends);
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    loop.searchWait(ScanArgument{fd}, TaskHandle{});
    std::vector<CarvedFileFacts> carved;
    for (const FoundFileRecord& record : sink.records) {
        carved.push_back(
            {record.firstSector * 512, record.sizeBytes, record.extension, record.ending == FileEnding::format});
        bytes.push_back(readFile(tempStorePath(store) / record.filename));
    }
    return carved;
}

struct Placed {
    const char* fixture;  // in tests/fixtures/jpg, or nullptr for bytes of its own
    std::string name;     // on the card
    bool deleteIt = false;
    std::string deletedAs = {};
};

TEST(CardMatching, CarvedPhotosOfAQuickFormattedCardGetTheirNamesBack) {
    scratchDir dir;
    const fs::path image = dir / "card.img";
    blankImage(image, 40 * 1024 * 1024);
    const std::vector<std::string> format = {"mkfs.fat", "-F", "32", "-s", "1", image.string()};
    ASSERT_TRUE(run(format)) << "mkfs.fat (dosfstools) failed";
    ASSERT_TRUE(run({"mmd", "-i", image.string(), "::/DCIM", "::/DCIM/100CANON"}));
    // Photos that end where their end-of-image marker does, as a camera writes them.
    const std::vector<Placed> placed = {
        {"ia-Canon_40D.jpg", "IMG_0001.JPG"},
        {"ia-Kodak_CX7530.jpg", "IMG_0002.JPG"},
        {"gx-geodegrees_as_string.jpg", "Holiday at the sea.jpeg"},
        {"ia-Samsung_Digimax_i50_MP3.jpg", "IMG_0004.JPG", true, "_MG_0004.JPG"},
        {"ia-tests-67-0_length_string.jpg", "DSC_0005.JPG"},
        {"ia-xmp-no_exif.jpg", "Sunset.jpg", true},
        {nullptr, "NOTES.TXT"},  // carved by no type
    };
    std::vector<std::string> contents;
    for (const Placed& p : placed) {
        contents.push_back(p.fixture ? readFile(fs::path(KELVARION_FIXTURES_DIR) / "jpg" / p.fixture)
                                     : randomBytes(3000, 11));
        sourceFile(dir / "source", contents.back(), 1600000000);
        ASSERT_TRUE(run({"mcopy", "-i", image.string(), (dir / "source").string(), "::/DCIM/100CANON/" + p.name}));
    }
    for (const Placed& p : placed) {
        if (p.deleteIt) {
            ASSERT_TRUE(run({"mdel", "-i", image.string(), "::/DCIM/100CANON/" + p.name}));
        }
    }
    ASSERT_TRUE(run(format));

    CardListing listing;
    {
        openImage opened(image);
        listing = opened.listing();
    }
    ASSERT_EQ(listing.volumes.size(), 1u);

    for (carvingEnds ends : {carvingEnds::format, carvingEnds::positional}) {
        SCOPED_TRACE(ends == carvingEnds::format ? "format ends" : "positional ends");
        scratchDir store;
        std::vector<std::string> carvedBytes;
        const std::vector<CarvedFileFacts> carved = carveJpegs(image, store.path(), ends, carvedBytes);
        const CardMatching matching = matchCardEntries(listing.volumes, listing.entries, carved);

        for (std::size_t i = 0; i < placed.size(); ++i) {
            const std::string name = placed[i].deletedAs.empty() ? placed[i].name : placed[i].deletedAs;
            SCOPED_TRACE(name);
            const CardName* named = nullptr;
            for (const CardName& n : matching.named) {
                if (listing.entries[n.entry].name == name) named = &n;
            }
            if (!placed[i].fixture) {
                EXPECT_EQ(named, nullptr);
                continue;
            }
            ASSERT_NE(named, nullptr);
            EXPECT_EQ(named->sizeBytes, contents[i].size());
            EXPECT_EQ(named->sizeFixed, ends == carvingEnds::positional);
            EXPECT_EQ(carvedBytes[named->carved].substr(0, named->sizeBytes), contents[i]);
            EXPECT_EQ(listing.entries[named->entry].folder.substr(listing.entries[named->entry].folder.size() - 9),
                      "/100CANON");
        }
        // The text file was carved by no type: unfound, its clusters where its entry says.
        ASSERT_EQ(matching.unfound.size(), 1u);
        const UnfoundCardFile& notes = matching.unfound[0];
        const CardEntry& entry = listing.entries[notes.entry];
        EXPECT_EQ(entry.name, "NOTES.TXT");
        ASSERT_EQ(notes.extents.size(), 1u);
        EXPECT_TRUE(notes.extents[0].whole);
        EXPECT_EQ(fileBytes(image, listing.volumes[0], entry, notes.extents[0].runs), contents.back());
    }
}

// A FAT32 volume of 150,000 clusters of 4 KiB with its data area at 1 MiB.
CardVolume fat32Volume() {
    CardVolume volume;
    volume.kind = CardFileSystem::fat32;
    volume.clusterBytes = 4096;
    volume.dataStart = 1024 * 1024;
    volume.clusterCount = 150000;
    volume.rootCluster = 2;
    return volume;
}

CardEntry fileEntry(const std::string& name, std::uint32_t cluster, std::uint64_t size, bool deleted = false) {
    CardEntry entry;
    entry.name = name;
    entry.firstCluster = cluster;
    entry.size = size;
    entry.deleted = deleted;
    return entry;
}

CarvedFileFacts carvedAt(const CardVolume& volume, std::uint32_t cluster, std::uint64_t size,
                         const std::string& type = "JPG", bool fromFormat = true) {
    return {volume.clusterStart(cluster), size, type, fromFormat};
}

TEST(CardMatching, TypeSizeAndStartMustAgree) {
    const CardVolume volume = fat32Volume();
    const std::vector<CardEntry> entries = {
        fileEntry("a.jpeg", 100, 10000),  // 0: named, JPEG is JPG
        fileEntry("b.nef", 200, 20000),   // 1: named, a raw photo carved as TIF
        fileEntry("c.png", 300, 5000),    // 2: a JPG where a PNG was: not its file
        fileEntry("d.jpg", 400, 7000),    // 3: the format ended the carved file elsewhere
        fileEntry("e.jpg", 500, 3000),    // 4: positional carve longer than it: cut to the entry
        fileEntry("f.jpg", 600, 90000),   // 5: positional carve shorter than it: not its whole file
        fileEntry("g.jpg", 701, 3000),    // 6: a carved file one cluster off
    };
    const std::vector<CarvedFileFacts> carved = {
        carvedAt(volume, 100, 10000),
        carvedAt(volume, 200, 20000, "TIF"),
        carvedAt(volume, 300, 5000),
        carvedAt(volume, 400, 6999),
        carvedAt(volume, 500, 8192, "JPG", false),
        carvedAt(volume, 600, 40960, "JPG", false),
        carvedAt(volume, 700, 3000),
    };
    const CardMatching matching = matchCardEntries({volume}, entries, carved);
    ASSERT_EQ(matching.named.size(), 3u);
    EXPECT_EQ(matching.named[0].entry, 0u);
    EXPECT_EQ(matching.named[0].carved, 0u);
    EXPECT_FALSE(matching.named[0].sizeFixed);
    EXPECT_EQ(matching.named[1].entry, 1u);
    EXPECT_EQ(matching.named[2].entry, 4u);
    EXPECT_TRUE(matching.named[2].sizeFixed);
    EXPECT_EQ(matching.named[2].sizeBytes, 3000u);

    std::vector<std::size_t> unfound;
    for (const UnfoundCardFile& u : matching.unfound) unfound.push_back(u.entry);
    EXPECT_EQ(unfound, (std::vector<std::size_t>{2, 3, 5, 6}));

    // A table of its own can say which types are one.
    const CardMatching own =
        matchCardEntries({volume}, entries, carved,
                         [](std::string_view entry, std::string_view type) { return entry == "png" && type == "JPG"; });
    ASSERT_EQ(own.named.size(), 1u);
    EXPECT_EQ(own.named[0].entry, 2u);
}

TEST(CardMatching, ExtensionsThatNameOneType) {
    EXPECT_TRUE(sameFileType("jpeg", "JPG"));
    EXPECT_TRUE(sameFileType("Jpg", "JPG"));
    EXPECT_TRUE(sameFileType("MPO", "JPG"));
    EXPECT_TRUE(sameFileType("TIFF", "TIF"));
    EXPECT_TRUE(sameFileType("dng", "TIF"));
    EXPECT_TRUE(sameFileType("qt", "MOV"));
    EXPECT_FALSE(sameFileType("jpg", "TIF"));
    EXPECT_FALSE(sameFileType("", "JPG"));
    EXPECT_FALSE(sameFileType("MOV", "MP4"));
    EXPECT_EQ(entryExtension("IMG_0001.JPG"), "JPG");
    EXPECT_EQ(entryExtension("archive.tar.gz"), "gz");
    EXPECT_EQ(entryExtension("README"), "");
}

TEST(CardMatching, LiveEntryBeforeADeletedOneAtTheSameCluster) {
    CardVolume volume = fat32Volume();
    volume.clusterCount = 60000;  // no cluster beyond what the low word counts
    // The deleted photo's clusters were taken by the live one: the deleted one is not recoverable.
    const std::vector<CardEntry> entries = {fileEntry("_LD.JPG", 100, 5000, true), fileEntry("NEW.JPG", 100, 5000)};
    const CardMatching matching = matchCardEntries({volume}, entries, {carvedAt(volume, 100, 5000)});
    ASSERT_EQ(matching.named.size(), 1u);
    EXPECT_EQ(matching.named[0].entry, 1u);
    ASSERT_EQ(matching.unfound.size(), 1u);
    EXPECT_EQ(matching.unfound[0].entry, 0u);
    EXPECT_TRUE(matching.unfound[0].extents.empty());
}

TEST(CardMatching, ClearedHighWordGivesCandidateFirstClusters) {
    const CardVolume volume = fat32Volume();
    // Deleted with the high word of their first clusters cleared: the first was at 5 + 2 * 65536.
    const std::vector<CardEntry> entries = {fileEntry("_MG_0001.JPG", 5, 3 * 4096, true),
                                            fileEntry("_MG_0002.JPG", 7, 4096, true), fileEntry("LIVE.JPG", 9, 4096)};
    const CardMatching matching = matchCardEntries(
        {volume}, entries, {carvedAt(volume, 5 + 2 * 65536, 3 * 4096), carvedAt(volume, 9 + 65536, 4096)});
    ASSERT_EQ(matching.named.size(), 1u);
    EXPECT_EQ(matching.named[0].entry, 0u);
    EXPECT_EQ(matching.named[0].firstCluster, 5u + 2 * 65536);

    const std::vector<std::uint32_t> candidates = firstClusterCandidates(volume, entries[1]);
    EXPECT_EQ(candidates, (std::vector<std::uint32_t>{7, 7 + 65536, 7 + 2 * 65536}));
    // A live entry, and a volume whose clusters the low word counts all, have their own alone.
    EXPECT_EQ(firstClusterCandidates(volume, entries[2]), (std::vector<std::uint32_t>{9}));
    CardVolume small = volume;
    small.clusterCount = 60000;
    EXPECT_EQ(firstClusterCandidates(small, entries[1]), (std::vector<std::uint32_t>{7}));
    // However many clusters the volume has, a bounded number of places to try.
    CardVolume huge = volume;
    huge.clusterCount = 0x0FFFFFF0;
    EXPECT_EQ(firstClusterCandidates(huge, entries[1]).size(), kMostCandidates);
    // A file that would run past the volume's end does not begin there.
    const CardEntry big = fileEntry("_IG.MOV", 7, std::uint64_t{80000} * 4096, true);
    EXPECT_EQ(firstClusterCandidates(volume, big), (std::vector<std::uint32_t>{7, 7 + 65536}));

    // Each candidate is an extent to try, but the one inside the named file's clusters.
    ASSERT_EQ(matching.unfound.size(), 2u);
    const UnfoundCardFile& second = matching.unfound[0];
    EXPECT_EQ(second.entry, 1u);
    ASSERT_EQ(second.extents.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(second.extents[i].runs, (std::vector<ClusterRun>{{candidates[i], 1}}));
        EXPECT_TRUE(second.extents[i].whole);
    }
    // The live entry whose carved file lies elsewhere is unfound at its own cluster.
    EXPECT_EQ(matching.unfound[1].entry, 2u);
    ASSERT_EQ(matching.unfound[1].extents.size(), 1u);
    EXPECT_EQ(matching.unfound[1].extents[0].firstCluster, 9u);
}

TEST(CardMatching, UnfoundFilesRunUntilSomethingElseClaimsTheirClusters) {
    CardVolume volume = fat32Volume();
    volume.kind = CardFileSystem::exfat;
    CardEntry contiguous = fileEntry("clip.mov", 300, 10 * 4096);
    contiguous.contiguous = true;
    CardEntry chained = fileEntry("LIVE.JPG", 400, 3 * 4096);
    chained.chain = {{400, 1}, {900, 2}};
    const std::vector<CardEntry> entries = {
        fileEntry("a.jpg", 100, 10 * 4096),  // 0: B's first cluster lies in its way
        fileEntry("b.jpg", 105, 2 * 4096),   // 1: then the named file at 107
        fileEntry("c.jpg", 107, 4096),       // 2: named
        contiguous,                          // 3: exFAT says its clusters follow one another: whole, past 304
        fileEntry("d.jpg", 304, 4096),       // 4
        chained,                             // 5: the live chain
    };
    const CardMatching matching = matchCardEntries({volume}, entries, {carvedAt(volume, 107, 4096)});
    ASSERT_EQ(matching.named.size(), 1u);
    ASSERT_EQ(matching.unfound.size(), 5u);
    auto extentOf = [&](std::size_t entry) {
        for (const UnfoundCardFile& u : matching.unfound) {
            if (u.entry == entry && u.extents.size() == 1) return u.extents[0];
        }
        ADD_FAILURE() << "no single extent for entry " << entry;
        return CardExtent{};
    };
    EXPECT_EQ(extentOf(0).runs, (std::vector<ClusterRun>{{100, 5}}));
    EXPECT_FALSE(extentOf(0).whole);
    EXPECT_EQ(extentOf(1).runs, (std::vector<ClusterRun>{{105, 2}}));
    EXPECT_TRUE(extentOf(1).whole);
    EXPECT_EQ(extentOf(3).runs, (std::vector<ClusterRun>{{300, 10}}));
    EXPECT_TRUE(extentOf(3).whole);
    EXPECT_EQ(extentOf(5).runs, chained.chain);
    EXPECT_TRUE(extentOf(5).fromChain);
}

}  // namespace
