// How a carving run ends when the output disk or the user stops it: a file-size limit
// (the file is cut, carving goes on), an output disk short of room (status 1, with why) and
// Ctrl-C or SIGTERM (status 130, files complete).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "carver_run.h"
#include "support/card_image.h"

namespace fs = std::filesystem;
using namespace testSupport;

namespace {

constexpr std::uint64_t kOutputLimit = 1024 * 1024;

// Two small files, then one whose cut (sectors 80 to 3999, about 2 MB of the TIFF and the
// filler behind it) is larger than kOutputLimit, then two more.
const std::vector<std::uint64_t> kHeaders{10, 40, 80, 4000, 7000};
constexpr std::uint64_t kCardSectors = 7100;

void writeLimitCard(const fs::path& card) {
    writeCard(card, kCardSectors,
              {{fixture("jpg/ia-Canon_40D.jpg"), kHeaders[0]},
               {fixture("tif/ia-Picoawards_II_lzw.tif"), kHeaders[1]},
               {fixture("tif/ia-Arbitro_MM_lzw.tif"), kHeaders[2]},
               {fixture("avi/ff-mjpeg_320x240_3s_noaudio.avi"), kHeaders[3]},
               {fixture("jpg/ia-Kodak_CX7530.jpg"), kHeaders[4]}});
}

TEST(FileSizeLimit, CutsTheFileThereAndCarvesOn) {
    // A file-size limit (as on FAT32, or ulimit -f, whose SIGXFSZ would kill the carver): the
    // files larger than it are cut at it, told as such, and the files after them are carved
    // all the same, with the summary at the end.
    ScratchFolder scratch;
    const fs::path card = scratch / "card.img";
    const fs::path outdir = scratch / "recovered";
    writeLimitCard(card);
    CarverProcess carver({"--ends", "positional", "--json", card.string(), outdir.string()}, kOutputLimit);
    const CarverResult run = carver.finish();

    EXPECT_EQ(run.exitCode, 0) << run.err;
    nlohmann::json doc;
    ASSERT_NO_THROW(doc = nlohmann::json::parse(run.out)) << run.out;
    ASSERT_EQ(doc["files"].size(), kHeaders.size()) << run.out;
    for (std::size_t i = 0; i < kHeaders.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& file = doc["files"][i];
        const Bytes carved = readFile(outdir / file["filename"].get<std::string>());
        const Bytes cut = positionalCut(card, kHeaders, i);
        if (cut.size() > kOutputLimit) {  // the third and the fourth
            EXPECT_EQ(file["ended"], "file-system limit");
            EXPECT_EQ(carved.size(), kOutputLimit);
            EXPECT_TRUE(std::equal(carved.begin(), carved.end(), cut.begin()));
        } else {
            EXPECT_EQ(file["ended"], i + 1 < kHeaders.size() ? "next header" : "device end");
            EXPECT_EQ(carved, cut);
        }
        EXPECT_EQ(file["size_bytes"], carved.size());
    }
    EXPECT_EQ(doc["end"], "complete");
    EXPECT_NE(run.err.find("Found " + std::to_string(kHeaders.size()) + " files in "), std::string::npos) << run.err;

    // The tab-separated list says the same.
    const fs::path again = scratch / "again";
    const CarverResult listed =
        CarverProcess({"--ends", "positional", card.string(), again.string()}, kOutputLimit).finish();
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    const auto rows = outputRows(listed.out);
    ASSERT_EQ(rows.size(), kHeaders.size()) << listed.out;
    EXPECT_EQ(rows[2][7], "file-system limit");
}

TEST(LowOutputDisk, StopsBeforeTheReserveAndSaysWhy) {
    // An output disk with less room than carving leaves to everyone else: nothing is carved.
    ScratchFolder scratch;
    const fs::path mountPoint = scratch / "small-disk";
    fs::create_directory(mountPoint);
    const std::string size = "size=" + std::to_string(kOutputLimit);
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, size.c_str()) != 0) GTEST_SKIP() << "cannot mount a tmpfs";
    const fs::path card = scratch / "card.img";
    writeLimitCard(card);
    const CarverResult run = runCarver({card.string(), (mountPoint / "recovered").string()});
    umount(mountPoint.c_str());

    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(outputRows(run.out).empty()) << run.out;
    EXPECT_NE(run.err.find("Carving failed at File0001.JPG: the store has less than 64 MiB left free"),
              std::string::npos)
        << run.err;
}

class StopSignal : public ::testing::TestWithParam<int> {};

TEST_P(StopSignal, StopsWithStatus130AndTheFilesFoundSoFarComplete) {
    // A sparse card far larger than the scan can read in the test's time: three files,
    // then a hole that the last one grows into until the signal stops the scan.
    ScratchFolder scratch;
    const fs::path card = scratch / "huge.img";
    const fs::path outdir = scratch / "recovered";
    const std::vector<std::uint64_t> headers{0, 100, 200};
    constexpr std::uint64_t sectors = 1ULL << 27;  // 64 GiB
    writeCard(card, sectors,
              {{fixture("jpg/ia-Canon_40D.jpg"), headers[0]},
               {fixture("tif/ia-Picoawards_II_lzw.tif"), headers[1]},
               {fixture("jpg/ia-Kodak_CX7530.jpg"), headers[2]}},
              /*sparse=*/true);

    CarverProcess carver({"--ends", "positional", card.string(), outdir.string()});
    ASSERT_TRUE(carver.waitForLines(2));
    carver.signal(GetParam());
    const CarverResult run = carver.finish();

    EXPECT_EQ(run.exitCode, 130) << run.err;
    const auto rows = outputRows(run.out);
    ASSERT_EQ(rows.size(), 3u) << run.out << run.err;  // the file in hand is finished too
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(readFile(outdir / rows[i][1]), positionalCut(card, headers, i));
    // The last file holds whole sectors of its cut, up to where the scan stopped.
    const Bytes last = readFile(outdir / rows[2][1]);
    const Bytes photo = fixture("jpg/ia-Kodak_CX7530.jpg");
    ASSERT_EQ(last.size() % kSectorBytes, 0u);
    ASSERT_GE(last.size(), photo.size());
    ASSERT_LT(last.size(), (sectors - headers[2]) * kSectorBytes);
    EXPECT_TRUE(std::equal(photo.begin(), photo.end(), last.begin()));
    EXPECT_TRUE(std::all_of(last.begin() + static_cast<std::ptrdiff_t>(photo.size()), last.end(),
                            [](char c) { return c == 0; }));
}

INSTANTIATE_TEST_SUITE_P(IntAndTerm, StopSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(SourceEndedEarly, IsToldAndExitsOne) {
    // A sparse card far larger than the scan reads in the test's time, cut short while it is read.
    ScratchFolder scratch;
    const fs::path card = scratch / "huge.img";
    const std::vector<std::uint64_t> headers{0, 100, 200};
    constexpr std::uint64_t sectors = 1ULL << 27;  // 64 GiB
    writeCard(card, sectors,
              {{fixture("jpg/ia-Canon_40D.jpg"), headers[0]},
               {fixture("tif/ia-Picoawards_II_lzw.tif"), headers[1]},
               {fixture("jpg/ia-Kodak_CX7530.jpg"), headers[2]}},
              /*sparse=*/true);
    CarverProcess carver({card.string(), (scratch / "recovered").string()});
    ASSERT_TRUE(carver.waitForLines(2));
    fs::resize_file(card, 300 * kSectorBytes);
    const CarverResult run = carver.finish();

    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("SOURCE ended early"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" of " + std::to_string(sectors) + " sectors"), std::string::npos) << run.err;
    EXPECT_EQ(outputRows(run.out).size(), 3u) << run.out;
}

// The carver run with a stand-in lsblk first in PATH that prints a captured machine's answer.
TEST(CarveListDrives, ListsTheDrivesOfTheCapturedMachineAndExitsZero) {
    // The card reader's partition is listed only while mounted; this machine's mount table is read.
    if (fs::exists("/sys/block/sdb")) GTEST_SKIP() << "this machine has a disk named like the captured card reader";
    ScratchFolder scratch;
    const fs::path standIn = scratch / "lsblk";
    const fs::path captured = fs::path(KELVARION_FIXTURES_DIR) / "lsblk" / "usb_card_reader.json";
    {
        std::ofstream script(standIn);
        script << "#!/bin/sh\nexec cat '" << captured.string() << "'\n";
    }
    fs::permissions(standIn, fs::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (scratch.path().string() + ":" + path).c_str(), 1);
    const CarverResult run = runCarver({"--list-drives"});
    setenv("PATH", path.c_str(), 1);

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Select a drive to recover from\nPhysical Drives\n  Generic USB\t/dev/sdb\n");
}

}  // namespace
