// How a carving run ends when it cannot run to the device's end: a full output disk
// (status 1, with how far it got) and Ctrl-C or SIGTERM (status 130, files complete).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>

#include <cstring>

#include "card_image.h"
#include "carver_run.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kOutputLimit = 1024 * 1024;

// Where the output disk fills up after kOutputLimit bytes: a small tmpfs where mounting
// works, else a file size limit on the carver (every carved file may hold that much).
class FullOutputDisk : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(mountPoint);
        const std::string size = "size=" + std::to_string(kOutputLimit);
        mounted = mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, size.c_str()) == 0;
        if (!mounted) fileSizeLimit = kOutputLimit;
    }
    void TearDown() override {
        if (mounted) umount(mountPoint.c_str());
    }

    ScratchFolder scratch;
    fs::path mountPoint = scratch / "small-disk";
    fs::path outdir = mountPoint / "recovered";
    bool mounted = false;
    std::optional<std::uint64_t> fileSizeLimit;
};

TEST_F(FullOutputDisk, ExitsOneAndSaysHowFarItGot) {
    // Two small files, then one whose cut (sectors 80 to 3999, about 2 MB of the TIFF and
    // the filler behind it) is larger than the whole output disk, then files the scan
    // never gets to.
    const fs::path card = scratch / "card.img";
    const std::vector<std::uint64_t> headers{10, 40, 80, 4000, 7000};
    constexpr std::uint64_t sectors = 7100;
    writeCard(card, sectors,
              {{fixture("jpg/ia-Canon_40D.jpg"), headers[0]},
               {fixture("tif/ia-Picoawards_II_lzw.tif"), headers[1]},
               {fixture("tif/ia-Arbitro_MM_lzw.tif"), headers[2]},
               {fixture("avi/ff-mjpeg_320x240_3s_noaudio.avi"), headers[3]},
               {fixture("jpg/ia-Kodak_CX7530.jpg"), headers[4]}});
    CarverProcess carver({"--ends", "positional", card.string(), outdir.string()}, fileSizeLimit);
    const CarverResult run = carver.finish();

    EXPECT_EQ(run.exitCode, 1) << run.err;
    const auto rows = outputRows(run.out);
    ASSERT_GE(rows.size(), 2u) << run.out << run.err;
    ASSERT_LE(rows.size(), 3u) << run.out;
    // The files before the failing one are complete; the failing one, when it is listed,
    // holds the start of its cut and is named in the message.
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(readFile(outdir / rows[i][1]), positionalCut(card, headers, i));
    EXPECT_NE(run.err.find("File0003.TIF"), std::string::npos) << run.err;
    if (rows.size() == 3) {
        const Bytes partial = readFile(outdir / rows[2][1]);
        const Bytes cut = positionalCut(card, headers, 2);
        ASSERT_LT(partial.size(), cut.size());
        EXPECT_TRUE(std::equal(partial.begin(), partial.end(), cut.begin()));
    }
    EXPECT_FALSE(fs::exists(outdir / "File0004.AVI"));
    // How far it got: sectors scanned out of the card's.
    EXPECT_NE(run.err.find(" of " + std::to_string(sectors) + " sectors"), std::string::npos) << run.err;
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

TEST(CarveListDrives, ListsTheDrivesAndExitsZero) {
    const CarverResult run = runCarver({"--list-drives"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(run.out.empty());  // at least the prompt line
}

}  // namespace
