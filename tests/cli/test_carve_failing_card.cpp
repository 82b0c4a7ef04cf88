// The carver on a failing card, served through the failing-card FUSE file system, read as a
// file and through a read-only loop device: only the unreadable sectors are lost, every carved
// file keeps its layout, a slow bad area is passed over within its time budget, and a card
// pulled out mid-scan ends the scan with the files found so far.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include <nlohmann/json.hpp>

#include "../core/loop_device.h"
#include "carver_run.h"
#include "failing_card.h"
#include "support/card_image.h"

namespace fs = std::filesystem;
using namespace testSupport;

namespace {

struct Carved {
    CarverResult run;
    nlohmann::json doc;
    double seconds = 0;
};

Carved carveJson(const fs::path& source, const fs::path& outdir, std::vector<std::string> options) {
    options.insert(options.end(), {"--json", "--types", "JPG", source.string(), outdir.string()});
    const auto start = std::chrono::steady_clock::now();
    Carved carved{runCarver(options), {}, 0};
    carved.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    carved.doc = nlohmann::json::parse(carved.run.out, nullptr, false);
    return carved;
}

std::set<std::uint64_t> relativeTo(const std::set<std::uint64_t>& sectors, std::uint64_t first) {
    std::set<std::uint64_t> relative;
    for (const std::uint64_t s : sectors)
        if (s >= first) relative.insert(s - first);
    return relative;
}

// Three photos on a card of 2000 sectors.
const std::vector<std::pair<std::string, std::uint64_t>> kPhotos{
    {"jpg/ia-Samsung_Digimax_i50_MP3.jpg", 100},   // 89 sectors
    {"jpg/ia-tests-67-0_length_string.jpg", 420},  // 318 sectors, across the chunk boundary at 500
    {"jpg/ia-Canon_40D.jpg", 900},
};
constexpr std::uint64_t kCardSectors = 2000;

class FailingCardCarve : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<Placement> placed;
        for (const auto& [name, sector] : kPhotos) {
            placed.push_back({fixture(name), sector});
            headers.push_back(sector);
        }
        writeCard(image, kCardSectors, placed);
    }

    // What the carver must give for photo i with the bad sectors zeroed: its sectors up to the
    // next header (positional ends) or the photo itself (format ends).
    Bytes expected(std::size_t i, const std::string& ends, const std::set<std::uint64_t>& bad) const {
        const Bytes whole = ends == "positional" ? positionalCut(image, headers, i) : fixture(kPhotos[i].first);
        return zeroed(whole, relativeTo(bad, headers[i]));
    }

    ScratchFolder scratch;
    fs::path image = scratch / "card.img";
    std::vector<std::uint64_t> headers;
};

// A bad sector inside a photo's EXIF segment, and a run of bad sectors across a chunk boundary
// in another's scan data: only those sectors are zero, every other sector of each photo is byte-exact at its
// offset, in both end modes. Each file tells how many unreadable sectors it holds.
TEST_F(FailingCardCarve, OnlyTheBadSectorsOfAFileAreLostAndTheRestKeepTheirOffsets) {
    const std::set<std::uint64_t> single{160};
    const std::set<std::uint64_t> run = range(495, 506);
    std::set<std::uint64_t> bad = single;
    bad.insert(run.begin(), run.end());
    FailingCard card(scratch.path(), image, {"--bad=" + sectorList(bad)});
    SKIP_UNLESS_SERVED(card);

    for (const std::string ends : {"format", "positional"}) {
        SCOPED_TRACE(ends);
        const fs::path outdir = scratch / ("out-" + ends);
        const Carved carved = carveJson(card.device(), outdir, {"--ends", ends});
        ASSERT_EQ(carved.run.exitCode, 0) << carved.run.err;
        ASSERT_FALSE(carved.doc.is_discarded()) << carved.run.out;
        const auto& files = carved.doc["files"];
        ASSERT_EQ(files.size(), kPhotos.size()) << carved.run.out;
        for (std::size_t i = 0; i < kPhotos.size(); ++i) {
            SCOPED_TRACE(kPhotos[i].first);
            EXPECT_EQ(readFile(outdir / files[i]["filename"].get<std::string>()), expected(i, ends, bad));
        }
        EXPECT_EQ(files[0]["unreadable_sectors"], 1);
        EXPECT_EQ(files[1]["unreadable_sectors"], run.size());
        EXPECT_EQ(files[2]["unreadable_sectors"], 0);
        // Nothing else is lost: the run is bad or passed over, sector by sector.
        EXPECT_EQ(carved.doc["badSectors"].get<int>() + carved.doc["notReadSectors"].get<int>(), bad.size());
        EXPECT_EQ(carved.doc["filesWithUnreadableSectors"], 2);
        EXPECT_EQ(carved.doc["sectorsScanned"], kCardSectors);
        EXPECT_NE(carved.run.err.find("2 of them hold unreadable sectors"), std::string::npos) << carved.run.err;
    }
}

// The card as a block device, through a read-only loop device: the kernel reads it through its
// page cache, whose reads fail a whole page (8 sectors) or read-ahead window around a bad
// sector. Still only the bad sectors are lost: each good neighbour of one, in the same page,
// holds its own bytes in its file, and the count is the bad sectors'.
TEST_F(FailingCardCarve, ThroughAReadOnlyLoopDeviceOnlyTheBadSectorsAreLost) {
    // Single bad sectors amid good ones of their page, in each photo and between them, and a run
    // across the chunk boundary at 500.
    std::set<std::uint64_t> bad{101, 150, 163, 300, 430, 611, 612, 799, 913, 1203, 1999};
    const std::set<std::uint64_t> run = range(495, 506);
    bad.insert(run.begin(), run.end());
    FailingCard card(scratch.path(), image, {"--bad=" + sectorList(bad)});
    SKIP_UNLESS_SERVED(card);
    const loopDevice loop(card.device(), 512, loopAccess::readOnly);
    if (!loop.valid()) GTEST_SKIP() << "needs root and losetup";

    for (const std::string ends : {"format", "positional"}) {
        SCOPED_TRACE(ends);
        const fs::path outdir = scratch / ("out-" + ends);
        const Carved carved = carveJson(loop.path(), outdir, {"--ends", ends});
        ASSERT_EQ(carved.run.exitCode, 0) << carved.run.err;
        ASSERT_FALSE(carved.doc.is_discarded()) << carved.run.out;
        EXPECT_EQ(carved.doc["badSectors"].get<int>() + carved.doc["notReadSectors"].get<int>(), bad.size());
        EXPECT_EQ(carved.doc["sectorsScanned"], kCardSectors);
        const auto& files = carved.doc["files"];
        ASSERT_EQ(files.size(), kPhotos.size()) << carved.run.out;
        for (std::size_t i = 0; i < kPhotos.size(); ++i) {
            SCOPED_TRACE(kPhotos[i].first);
            EXPECT_EQ(readFile(outdir / files[i]["filename"].get<std::string>()), expected(i, ends, bad));
        }
    }
}

// Scattered bad sectors, inside files and between them, each tried once more: every one is
// counted as bad, none as not read, and the card is carved to its end.
TEST_F(FailingCardCarve, ScatteredBadSectorsAreCountedOneByOne) {
    const std::set<std::uint64_t> bad{0, 99, 101, 150, 188, 300, 499, 500, 950, 1999};
    FailingCard card(scratch.path(), image, {"--bad=" + sectorList(bad)});
    SKIP_UNLESS_SERVED(card);

    const fs::path outdir = scratch / "out";
    const Carved carved = carveJson(card.device(), outdir, {"--ends", "positional", "--retries", "2"});
    ASSERT_EQ(carved.run.exitCode, 0) << carved.run.err;
    EXPECT_EQ(carved.doc["badSectors"], bad.size());
    EXPECT_EQ(carved.doc["notReadSectors"], 0);
    EXPECT_EQ(carved.doc["sectorsScanned"], kCardSectors);
    const auto& files = carved.doc["files"];
    ASSERT_EQ(files.size(), kPhotos.size()) << carved.run.out;
    // The header sector of none of them was hit; sector 99 lies before the first file.
    EXPECT_EQ(files[0]["unreadable_sectors"], 4);  // 101, 150, 188, 300
    EXPECT_EQ(files[1]["unreadable_sectors"], 2);  // 499, 500
    EXPECT_EQ(files[2]["unreadable_sectors"], 2);  // 950, 1999
    for (std::size_t i = 0; i < kPhotos.size(); ++i)
        EXPECT_EQ(readFile(outdir / files[i]["filename"].get<std::string>()), expected(i, "positional", bad));
}

// A header in a sector that does not read is never matched: the photo whose first sector is bad
// is no file of its own, its other sectors go to the file before it.
TEST_F(FailingCardCarve, AFileWhoseHeaderSectorIsBadIsNotStarted) {
    FailingCard card(scratch.path(), image, {"--bad=420"});
    SKIP_UNLESS_SERVED(card);
    const fs::path outdir = scratch / "out";
    const Carved carved = carveJson(card.device(), outdir, {"--ends", "positional"});
    ASSERT_EQ(carved.run.exitCode, 0) << carved.run.err;
    const auto& files = carved.doc["files"];
    ASSERT_EQ(files.size(), 2u) << carved.run.out;
    EXPECT_EQ(files[0]["first_sector"], 100);
    EXPECT_EQ(files[0]["size_bytes"], (900 - 100) * kSectorBytes);
    EXPECT_EQ(files[0]["unreadable_sectors"], 1);
}

// With format ends, the tables and the start of scan of the first photo lie in a sector that
// does not read: its end is not looked for behind them, the photo runs on to the next header,
// and its ending says why. A bad sector in the second photo's scan data hides no structure of
// it: that photo still ends at its own end. (A bad sector inside a known segment, the first
// photo's EXIF, is the first test's.)
TEST_F(FailingCardCarve, StructureInAnUnreadableSectorIsNotBelieved) {
    FailingCard card(scratch.path(), image, {"--bad=185,480"});  // the first photo's sector 85; the second's 60
    SKIP_UNLESS_SERVED(card);
    const fs::path outdir = scratch / "out";
    const Carved carved = carveJson(card.device(), outdir, {"--ends", "format"});
    ASSERT_EQ(carved.run.exitCode, 0) << carved.run.err;
    const auto& files = carved.doc["files"];
    ASSERT_EQ(files.size(), kPhotos.size()) << carved.run.out;
    EXPECT_EQ(files[0]["ended"], "next header, structure unreadable");
    EXPECT_EQ(readFile(outdir / files[0]["filename"].get<std::string>()),
              zeroed(positionalCut(image, headers, 0), {85}));
    EXPECT_EQ(files[1]["ended"], "format");
    EXPECT_EQ(readFile(outdir / files[1]["filename"].get<std::string>()), expected(1, "format", {480}));
    EXPECT_EQ(files[1]["unreadable_sectors"], 1);
}

// A wide bad area that answers slowly: the scan passes over it within its time budget (far
// less than reading it sector by sector would take), counts what it passed over as not read,
// and carves the rest of the card.
TEST(FailingCardSlowArea, IsPassedOverWithinItsBudgetAndTheRestIsCarved) {
    ScratchFolder scratch;
    const fs::path image = scratch / "card.img";
    constexpr std::uint64_t sectors = 9000;
    const Bytes photo = fixture("jpg/ia-xmp-no_exif.jpg");
    writeCard(image, sectors, {{fixture("jpg/ia-Canon_40D.jpg"), 100}, {photo, 8000}});
    const std::string area = "1000-5999";  // 50 chunks; each request into it stalls for 100 ms
    FailingCard card(scratch.path(), image, {"--bad=" + area, "--slow=" + area, "--delay-ms=100"});
    SKIP_UNLESS_SERVED(card);

    const fs::path outdir = scratch / "out";
    const Carved carved = carveJson(card.device(), outdir, {"--retries", "0", "--bad-area-seconds", "1"});
    ASSERT_EQ(carved.run.exitCode, 0) << carved.run.err;
    // Two tries a chunk would take ten seconds; the budget and the steps behind it take two.
    EXPECT_LT(carved.seconds, 6.0);
    const int bad = carved.doc["badSectors"];
    const int notRead = carved.doc["notReadSectors"];
    EXPECT_GT(notRead, 4000);
    EXPECT_GE(bad + notRead, 5000);
    EXPECT_LE(bad + notRead, 5000 + 2048);  // behind the area at most one step of 1 MiB
    EXPECT_EQ(carved.doc["sectorsScanned"], sectors);
    const auto& files = carved.doc["files"];
    ASSERT_EQ(files.size(), 2u) << carved.run.out;
    EXPECT_EQ(files[1]["first_sector"], 8000);
    EXPECT_EQ(readFile(outdir / files[1]["filename"].get<std::string>()), photo);
    EXPECT_EQ(files[1]["unreadable_sectors"], 0);
}

// The card is pulled out after 14 reads: two for the file-system tables that lie beyond the
// first chunk (the backup GUID header at the card's end, an exFAT backup boot region of 4 KiB
// sectors), then 12 of the scan's (1200 sectors). The scan ends there, the photos found
// before are whole, and the carver says that the source stopped answering.
TEST_F(FailingCardCarve, ACardPulledOutMidScanEndsTheScanWithTheFilesSoFar) {
    FailingCard card(scratch.path(), image, {"--unplug-after=14"});  // 1200 sectors
    SKIP_UNLESS_SERVED(card);
    const fs::path outdir = scratch / "out";
    const Carved carved = carveJson(card.device(), outdir, {});
    EXPECT_EQ(carved.run.exitCode, 1) << carved.run.err;
    ASSERT_FALSE(carved.doc.is_discarded()) << carved.run.out;
    EXPECT_EQ(carved.doc["end"], "device lost");
    EXPECT_EQ(carved.doc["sectorsScanned"], 1200);
    const auto& files = carved.doc["files"];
    ASSERT_EQ(files.size(), kPhotos.size()) << carved.run.out;
    for (std::size_t i = 0; i < kPhotos.size(); ++i)
        EXPECT_EQ(readFile(outdir / files[i]["filename"].get<std::string>()), fixture(kPhotos[i].first));
    EXPECT_NE(carved.run.err.find("SOURCE stopped answering"), std::string::npos) << carved.run.err;
}

}  // namespace
