// Files inside other files' extents through the real carver: a clip stored in fragments with a
// picture, a sound or a photo in the gap starts no swallowing of it, while a clip's own
// motion-JPEG frames and an MPEG program stream's pack headers stay the clip's data.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "carver_run.h"
#include "support/card_image.h"

using namespace testSupport;
namespace fs = std::filesystem;

namespace {

std::map<std::string, Bytes> carvedFiles(const fs::path& outdir) {
    std::map<std::string, Bytes> files;
    if (!fs::exists(outdir)) return files;
    for (const auto& entry : fs::directory_iterator(outdir))
        files[entry.path().filename().string()] = readFile(entry.path());
    return files;
}

bool carvedExactly(const std::map<std::string, Bytes>& carved, const Bytes& file) {
    return std::any_of(carved.begin(), carved.end(), [&](const auto& c) { return c.second == file; });
}

// A camera photo as some editors leave it: JFIF first, then a comment, then the EXIF segment.
Bytes jfifCommentExif() {
    const Bytes camera = fixture("jpg/ia-Canon_40D.jpg");
    const std::string head(
        "\xFF\xD8\xFF\xE0\x00\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0\xFF\xFE\x00\x08"
        "edited",
        30);
    // Filled in place: GCC 12 warns of a false bound when a vector grows by insert here.
    Bytes photo(head.size() + camera.size() - 2);
    std::copy(head.begin(), head.end(), photo.begin());
    std::copy(camera.begin() + 2, camera.end(), photo.begin() + static_cast<std::ptrdiff_t>(head.size()));
    return photo;
}

struct Card {
    std::vector<Placement> inner;  // the files in the gaps of the clips' first fragments
    std::vector<Placement> whole;  // the files stored in one piece
};

// Four motion-JPEG clips cut after 40 sectors, a file of another type right behind each (inside
// the clip's claimed extent); clips whose frames lie on sector starts; a program stream; a
// picture cut short with a photo behind it.
Card writeInnerCard(const fs::path& image) {
    Card card;
    const Bytes clip = fixture("mov/ff-mjpeg_160x120_2s.mov");
    const Bytes cut(clip.begin(), clip.begin() + 40 * kSectorBytes);
    const std::vector<Bytes> inner{fixture("png/im-Canon_40D.png"), fixture("gif/im-Canon_40D.gif"),
                                   fixture("wav/ff-sine_8khz_1s.wav"), jfifCommentExif()};
    std::vector<Placement> all;
    std::uint64_t sector = 10;
    for (const Bytes& file : inner) {
        all.push_back({cut, sector});
        card.inner.push_back({file, sector + 40});
        sector += 100;
    }
    // A picture cut inside its image data, a camera photo behind it: a type that is not chosen
    // by default must not swallow a photo that the default types find.
    const Bytes png = fixture("png/im-Canon_40D.png");
    all.push_back({Bytes(png.begin(), png.begin() + 4 * kSectorBytes), 1600});
    card.inner.push_back({fixture("jpg/ia-Fujifilm_FinePix_E500.jpg"), 1604});
    card.whole = {{fixture("avi/ff-mjpeg_128x96_2s_frame_on_sector.avi"), 500},
                  {fixture("mov/ff-mjpeg_128x96_2s_frame_on_sector.mov"), 1000},
                  {fixture("mpg/ff-mpeg2_160x120_1s.mpg"), 1300},
                  {fixture("jpg/ia-Canon_40D.jpg"), 1500},
                  {fixture("mp4/ff-h264_160x120_2s.mp4"), 1540}};
    all.insert(all.end(), card.inner.begin(), card.inner.end());
    all.insert(all.end(), card.whole.begin(), card.whole.end());
    std::sort(all.begin(), all.end(), [](const Placement& a, const Placement& b) { return a.sector < b.sector; });
    writeCard(image, 1700, all);
    return card;
}

std::string everyType() {
    const CarverResult list = runCarver({"--list-types"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    std::istringstream lines(list.out);
    std::string line, types;
    while (std::getline(lines, line)) {
        const std::string name = line.substr(0, line.find('\t'));
        if (!name.empty()) types += (types.empty() ? "" : ",") + name;
    }
    return types;
}

}  // namespace

TEST(CarveInnerFiles, AFileOfAnotherKindInsideAClipStartsItsOwnFileAndFramesDoNot) {
    ScratchFolder scratch;
    const fs::path image = scratch / "card.img";
    const Card card = writeInnerCard(image);
    const fs::path outdir = scratch / "out";
    const CarverResult run = runCarver({"--types", "JPG,MOV,MP4,AVI,PNG,GIF,WAV,MPG", image.string(), outdir.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto carved = carvedFiles(outdir);
    for (const Placement& file : card.inner)
        EXPECT_TRUE(carvedExactly(carved, file.content)) << "the file at sector " << file.sector;
    for (const Placement& file : card.whole)
        EXPECT_TRUE(carvedExactly(carved, file.content)) << "the whole file at sector " << file.sector;
    EXPECT_EQ(std::count_if(carved.begin(), carved.end(), [](const auto& c) { return c.first.ends_with(".MPG"); }), 1)
        << "the program stream's later pack headers start no files";
}

// Every type chosen finds each file that the default types find, byte for byte.
TEST(CarveInnerFiles, ChoosingEveryTypeLosesNoFileTheDefaultTypesFind) {
    ScratchFolder scratch;
    const fs::path image = scratch / "card.img";
    const Card card = writeInnerCard(image);
    const CarverResult byDefault = runCarver({image.string(), (scratch / "default").string()});
    ASSERT_EQ(byDefault.exitCode, 0) << byDefault.err;
    const CarverResult byAll = runCarver({"--types", everyType(), image.string(), (scratch / "all").string()});
    ASSERT_EQ(byAll.exitCode, 0) << byAll.err;
    const auto foundByDefault = carvedFiles(scratch / "default");
    const auto foundByAll = carvedFiles(scratch / "all");
    std::vector<Placement> placed = card.inner;
    placed.insert(placed.end(), card.whole.begin(), card.whole.end());
    int byDefaultExact = 0;
    for (const Placement& file : placed) {
        if (!carvedExactly(foundByDefault, file.content)) continue;
        ++byDefaultExact;
        EXPECT_TRUE(carvedExactly(foundByAll, file.content)) << "the file at sector " << file.sector;
    }
    EXPECT_EQ(byDefaultExact, 5) << "the default types (JPG, AVI, MOV, TIF): the photos and the frame clips";
}
