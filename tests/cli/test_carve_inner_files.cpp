// Files inside other files' extents through the real carver: a clip stored in fragments with a
// picture, a sound or a photo in the gap starts no swallowing of it, while a clip's own
// motion-JPEG frames and an MPEG program stream's pack headers stay the clip's data; a photo
// cut by a whole file goes on behind it where the sectors there continue it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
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

constexpr std::uint64_t kClusterSectors = 64;  // 32 KiB clusters

Bytes part(const Bytes& file, std::uint64_t from, std::uint64_t to) {
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(from),
                 file.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(to, file.size())));
}

std::uint64_t sectorsOf(const Bytes& file) { return (file.size() + kSectorBytes - 1) / kSectorBytes; }

struct CutCard {
    std::vector<Placement> whole;  // the photos cut in two, whole, at their first piece's sector
    std::vector<Placement> inner;  // the files that cut them, and a camera photo on its own
    Placement notContinued;        // a photo's first piece, with another photo's middle behind the file that cut it
};

// Photos stored in two fragments on 32 KiB clusters, whole files in the clusters between them,
// their last clusters' slack behind them: a photo cut by a picture, one with restart markers cut
// by a camera photo, one cut by a picture and a camera photo, and one whose next clusters hold
// another photo's middle instead.
CutCard writeCutCard(const fs::path& image, bool sparse) {
    CutCard card;
    const Bytes photo = fixture("jpg/ia-Reconyx_HC500_Hyperfire.jpg");
    const Bytes withRestarts = fixture("jpg/ia-tests-67-0_length_string.jpg");
    const Bytes notContinued = fixture("jpg/ia-exif-org-olympus-d320l.jpg");
    const Bytes png = fixture("png/im-Canon_40D.png");
    const Bytes camera = fixture("jpg/ia-Canon_40D.jpg");
    std::vector<Placement> all;
    std::uint64_t sector = kClusterSectors;
    auto place = [&](const Bytes& file) {
        all.push_back({file, sector});
        sector += (sectorsOf(file) + kClusterSectors - 1) / kClusterSectors * kClusterSectors;
        return all.back();
    };
    // The first `clusters` of the photo, the files that cut it, then `rest` from the next cluster.
    auto cut = [&](const Bytes& file, std::uint64_t clusters, const std::vector<Bytes>& between, const Bytes& rest) {
        const Placement first = place(part(file, 0, clusters * kClusterSectors * kSectorBytes));
        for (const Bytes& inner : between) card.inner.push_back(place(inner));
        place(rest);
        return first;
    };
    const Bytes behindTwo = fixture("jpg/ia-xmp-no_exif.jpg");
    const std::uint64_t cutPhoto = 4, cutRestarts = 2, cutOther = 1, cutBehindTwo = 3;
    card.whole.push_back({photo, cut(photo, cutPhoto, {png}, part(photo, cutPhoto * 32768, photo.size())).sector});
    card.whole.push_back({withRestarts, cut(withRestarts, cutRestarts, {camera},
                                            part(withRestarts, cutRestarts * 32768, withRestarts.size()))
                                            .sector});
    card.whole.push_back(
        {behindTwo,
         cut(behindTwo, cutBehindTwo, {png, camera}, part(behindTwo, cutBehindTwo * 32768, behindTwo.size())).sector});
    card.notContinued = cut(notContinued, cutOther, {png}, part(photo, 4 * 32768, photo.size()));
    writeCard(image, sector + kClusterSectors, all, sparse);
    return card;
}

// A photo of libjpeg-turbo's cjpeg, of a textured picture `seed` varies; nothing when cjpeg is
// not there.
std::optional<Bytes> cjpegPhoto(const fs::path& folder, unsigned seed) {
    constexpr int kWidth = 640, kHeight = 480;
    std::string ppm = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    unsigned state = seed;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            state = state * 1103515245u + 12345u;
            const unsigned noise = state >> 27;
            ppm += char((x + seed * 40) % 256 ^ noise);
            ppm += char((y * 2 + x / 3) % 256);
            ppm += char((x * y / 64 + noise * 3) % 256);
        }
    const fs::path input = folder / ("picture" + std::to_string(seed) + ".ppm");
    writeFile(input, Bytes(ppm.begin(), ppm.end()));
    const std::optional<std::string> jpeg = runTool({"cjpeg", "-quality", "90", input.string()});
    if (!jpeg) return std::nullopt;
    return Bytes(jpeg->begin(), jpeg->end());
}

// The ending that the carver's line gives the file starting at this sector.
std::string endingAt(const std::string& out, std::uint64_t sector) {
    for (const auto& row : outputRows(out))
        if (row.size() > 7 && row[5] == std::to_string(sector)) return row[7];
    return "";
}

// Carves image with the default types and with every type, into folders in scratch: each placed
// file that the default types give back byte for byte, every type must give back too. How many
// the default types gave back exactly; -1 where a run failed.
int exactByDefaultFoundByAll(const fs::path& image, const fs::path& scratch, const std::vector<Placement>& placed) {
    const CarverResult byDefault = runCarver({image.string(), (scratch / "default").string()});
    EXPECT_EQ(byDefault.exitCode, 0) << byDefault.err;
    const CarverResult byAll = runCarver({"--types", everyType(), image.string(), (scratch / "all").string()});
    EXPECT_EQ(byAll.exitCode, 0) << byAll.err;
    if (byDefault.exitCode != 0 || byAll.exitCode != 0) return -1;
    const auto foundByDefault = carvedFiles(scratch / "default");
    const auto foundByAll = carvedFiles(scratch / "all");
    int byDefaultExact = 0;
    for (const Placement& file : placed) {
        if (!carvedExactly(foundByDefault, file.content)) continue;
        ++byDefaultExact;
        EXPECT_TRUE(carvedExactly(foundByAll, file.content)) << "the file at sector " << file.sector;
    }
    return byDefaultExact;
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
    std::vector<Placement> placed = card.inner;
    placed.insert(placed.end(), card.whole.begin(), card.whole.end());
    EXPECT_EQ(exactByDefaultFoundByAll(image, scratch.path(), placed), 5)
        << "the default types (JPG, AVI, MOV, TIF): the photos and the frame clips";
}

// A photo cut by a whole file comes back whole where the cluster behind that file continues it,
// its ending telling that it was put together; where another photo's middle lies there, which its
// walk alone would take up to that photo's end, the decoding turns it away and the photo is cut
// as it was. The slack behind the file that cut it is the card's old data or zeros.
TEST(CarveInterruptedFiles, APhotoCutByAWholeFileGoesOnBehindItOnlyWhereTheSectorsContinueIt) {
    for (const bool sparse : {false, true}) {
        SCOPED_TRACE(sparse ? "zeros behind the file that cut it" : "old data behind the file that cut it");
        ScratchFolder scratch;
        const fs::path image = scratch / "card.img";
        const CutCard card = writeCutCard(image, sparse);
        const fs::path outdir = scratch / "out";
        const CarverResult run = runCarver({"--types", "JPG,PNG", image.string(), outdir.string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto carved = carvedFiles(outdir);
        for (const Placement& file : card.whole) {
            EXPECT_TRUE(carvedExactly(carved, file.content)) << "the photo at sector " << file.sector;
            EXPECT_EQ(endingAt(run.out, file.sector), "format, reassembled") << "the photo at sector " << file.sector;
        }
        for (const Placement& file : card.inner)
            EXPECT_TRUE(carvedExactly(carved, file.content)) << "the file at sector " << file.sector;
        EXPECT_TRUE(carvedExactly(carved, card.notContinued.content)) << "cut where the picture began";
        EXPECT_EQ(endingAt(run.out, card.notContinued.sector), "next header");
        EXPECT_EQ(carved.size(), card.whole.size() + card.inner.size() + 1) << run.out;
    }
}

// Every type chosen finds each photo that the default types find on the card of cut photos.
TEST(CarveInterruptedFiles, ChoosingEveryTypeLosesNoFileTheDefaultTypesFind) {
    ScratchFolder scratch;
    const fs::path image = scratch / "card.img";
    const CutCard card = writeCutCard(image, false);
    std::vector<Placement> placed = card.whole;
    placed.insert(placed.end(), card.inner.begin(), card.inner.end());
    placed.push_back(card.notContinued);
    const int byDefaultExact = exactByDefaultFoundByAll(image, scratch.path(), placed);
    // The picture is no default type: the photo it alone cut is found again behind it, its walk
    // lost in the picture's bytes.
    EXPECT_EQ(byDefaultExact, 4) << "the two photos cut by one file and the camera photo, twice";
}

// A photo stored in two fragments with clusters of other data between them (pseudo-random bytes
// that start no header) comes back whole when a cluster near its cut goes on with it; one
// whose continuation is nowhere near runs on to the next header, as before.
TEST(CarveInterruptedFiles, APhotoSplitAroundOtherDataIsFoundAgainBehindTheGap) {
    ScratchFolder scratch;
    const std::optional<Bytes> photo = cjpegPhoto(scratch.path(), 1);
    const std::optional<Bytes> lonely = cjpegPhoto(scratch.path(), 2);
    if (!photo || !lonely) GTEST_SKIP() << "cjpeg (libjpeg-turbo-progs) is not installed";
    ASSERT_GT(photo->size(), 3 * 32768u);
    const std::uint64_t cutBytes = 2 * 32768;
    const std::uint64_t photoAt = kClusterSectors, restAt = photoAt + 5 * kClusterSectors;
    const std::uint64_t lonelyAt = restAt + 12 * kClusterSectors, nextAt = lonelyAt + 8 * kClusterSectors;
    const fs::path image = scratch / "card.img";
    writeCard(image, nextAt + 2 * kClusterSectors,
              {{part(*photo, 0, cutBytes), photoAt},
               {part(*photo, cutBytes, photo->size()), restAt},
               {part(*lonely, 0, cutBytes), lonelyAt},
               {fixture("jpg/ia-Canon_40D.jpg"), nextAt}});
    const CarverResult run = runCarver({"--types", "JPG", image.string(), (scratch / "out").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto carved = carvedFiles(scratch / "out");
    EXPECT_TRUE(carvedExactly(carved, *photo));
    EXPECT_EQ(endingAt(run.out, photoAt), "format, reassembled");
    EXPECT_TRUE(carvedExactly(carved, positionalCut(image, {lonelyAt, nextAt}, 0)));
    EXPECT_EQ(endingAt(run.out, lonelyAt), "next header");
    EXPECT_TRUE(carvedExactly(carved, fixture("jpg/ia-Canon_40D.jpg")));
    EXPECT_EQ(carved.size(), 3u) << run.out;
}
