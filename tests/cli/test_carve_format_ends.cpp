// Format ends through the real carver: a card of real photos and clips on sector boundaries,
// with slack and foreign data between them, a clip stored in two fragments with a photo
// between them, and a long empty tail.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "carver_run.h"
#include "support/card_image.h"

namespace fs = std::filesystem;
using namespace testSupport;

namespace {

constexpr std::uint64_t kPhotoCeiling = 64u << 20;
constexpr std::uint64_t kCardSectors = 140000;  // about 68 MiB: the tail is longer than a photo's ceiling
const std::string kTypes = "JPG,AVI,MOV,MP4,WAV,TIF";
const std::string kAllTypes = kTypes + ",PNG,GIF,FLAC,OGG,MP3";

struct Card {
    std::vector<Placement> whole;  // the files stored in one piece
    Bytes clip;                    // the clip stored in two fragments
    std::uint64_t clipFirstSectors = 0;
};

// The test card: every whole file with foreign data or slack behind it; the MJPEG clip's first
// 60 sectors, a camera photo, then the rest of the clip; TIFFs in both byte orders, with their
// directory at the end, one beyond the bytes the scan keeps, and a raw-like TIFF whose embedded
// JPEG starts on a sector; a picture, a sound of each kind; then a TIFF whose directory was
// lost, before the empty tail.
Card writeTestCard(const fs::path& image) {
    Card card;
    const std::vector<std::pair<std::string, std::uint64_t>> files{
        {"jpg/ia-Canon_40D.jpg", 10},
        {"jpg/ex-comment_first.jpg", 40},
        {"jpg/ex-photoshop_first.jpg", 50},
        {"jpg/ia-Samsung_Digimax_i50_MP3.jpg", 60},
        {"avi/ff-mjpeg_320x240_3s_noaudio.avi", 900},
        {"mov/ff-mjpeg_160x120_2s.mov", 2200},
        {"mp4/ff-h264_160x120_2s.mp4", 2400},
        {"wav/ff-sine_8khz_1s.wav", 2420},
        {"mov/ff-h264_aac_640x480_4s.mov", 2460},
        // Clips with a motion-JPEG frame on a sector start: the frame is the clip's data.
        {"avi/ff-mjpeg_128x96_2s_frame_on_sector.avi", 4000},
        {"mov/ff-mjpeg_128x96_2s_frame_on_sector.mov", 4300},
        {"tif/ia-Picoawards_II_lzw.tif", 4600},
        {"tif/ia-Arbitro_MM_lzw.tif", 4700},
        {"tif/im-Canon_40D_MM_zip.tif", 4750},
        {"tif/im-Reconyx_200_II_none.tif", 4800},
        {"png/im-Canon_40D.png", 5000},
        {"gif/im-Canon_40D.gif", 5050},
        {"flac/ff-sine_8khz_1s.flac", 5100},
        {"ogg/ff-sine_8khz_1s_vorbis.ogg", 5150},
        {"mp3/ff-sine_8khz_1s_id3v23.mp3", 5200},
        {"tif/ex-rawlike_embedded_jpeg.tif", 5250},  // the JPEG at byte 1024: sector 5252
    };
    for (const auto& [name, sector] : files) card.whole.push_back({fixture(name), sector});
    card.clip = fixture("mov/ff-mjpeg_160x120_2s.mov");
    card.clipFirstSectors = 60;
    const Bytes first(card.clip.begin(), card.clip.begin() + 60 * kSectorBytes);
    const Bytes rest(card.clip.begin() + 60 * kSectorBytes, card.clip.end());
    const Placement photo{fixture("jpg/ia-Reconyx_HC500_Hyperfire.jpg"), 2760};  // EXIF first, as cameras write
    card.whole.push_back(photo);
    std::vector<Placement> all = card.whole;  // the clip's fragments and a TIFF without its directory besides
    all.push_back({first, 2700});
    all.push_back({rest, 3600});
    const Bytes tiff = fixture("tif/im-Reconyx_200_II_none.tif");
    all.push_back({Bytes(tiff.begin(), tiff.begin() + 40 * kSectorBytes), 5400});
    std::sort(all.begin(), all.end(), [](const Placement& a, const Placement& b) { return a.sector < b.sector; });
    writeCard(image, 5440, all);
    fs::resize_file(image, kCardSectors * kSectorBytes);  // the empty rest of the card
    return card;
}

std::map<std::string, Bytes> carvedFiles(const fs::path& outdir) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::directory_iterator(outdir))
        files[entry.path().filename().string()] = readFile(entry.path());
    return files;
}

// 64-byte records of the database as it was before format ends: the JPEG headers that require
// the JFIF or Exif text, and the clip, sound and TIFF rows of the test's types.
Bytes databaseBeforeFormatEnds() {
    struct Row {
        int id, category;
        const char* extension;
        std::array<int, 16> header;
    };
    constexpr int W = 0x88;
    const std::vector<Row> rows{
        {1, 1, "JPG", {0xFF, 0xD8, 0xFF, 0xE0, W, W, 'J', 'F', 'I', 'F', 0, W, W, W, W, W}},
        {2, 1, "JPG", {0xFF, 0xD8, 0xFF, 0xE1, W, W, 'E', 'x', 'i', 'f', 0, 0, W, W, W, W}},
        {3, 1, "JPG", {0xFF, 0xD8, 0xFF, 0xE1, W, W, 'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.'}},
        {4, 1, "JPG", {0xFF, 0xD8, 0xFF, 0xDB, W, W, W, W, W, W, W, W, W, W, W, W}},
        {5, 1, "JPG", {0xFF, 0xD8, 0xFF, 0xE2, W, W, W, W, W, W, W, W, W, W, W, W}},
        {6, 1, "JPG", {0xFF, 0xD8, 0xFF, 0xEE, W, W, W, W, W, W, W, W, W, W, W, W}},
        {20, 1, "TIF", {'I', 'I', 0x2A, 0, W, W, W, W, W, W, W, W, W, W, W, W}},
        {21, 1, "TIF", {'M', 'M', 0, 0x2A, W, W, W, W, W, W, W, W, W, W, W, W}},
        {40, 2, "AVI", {'R', 'I', 'F', 'F', W, W, W, W, 'A', 'V', 'I', ' ', W, W, W, W}},
        {41, 2, "MOV", {W, W, W, W, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', W, W, W, W}},
        {42, 2, "MOV", {W, W, W, W, 'm', 'o', 'o', 'v', W, W, W, W, W, W, W, W}},
        {43, 2, "MOV", {W, W, W, W, 'w', 'i', 'd', 'e', W, W, W, W, W, W, W, W}},
        {44, 2, "MP4", {W, W, W, W, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', W, W, W, W}},
        {45, 2, "MP4", {W, W, W, W, 'f', 't', 'y', 'p', 'm', 'p', '4', '1', W, W, W, W}},
        {46, 2, "MP4", {W, W, W, W, 'f', 't', 'y', 'p', 'm', 'p', '4', '2', W, W, W, W}},
        {47, 2, "MP4", {W, W, W, W, 'f', 't', 'y', 'p', 'a', 'v', 'c', '1', W, W, W, W}},
        {60, 3, "WAV", {'R', 'I', 'F', 'F', W, W, W, W, 'W', 'A', 'V', 'E', W, W, W, W}},
    };
    Bytes db;
    for (const Row& row : rows) {
        Bytes record(64, '\0');
        record[0] = static_cast<char>(row.id & 0xFF);
        record[1] = static_cast<char>(row.id >> 8);
        record[2] = static_cast<char>(row.category);
        std::memcpy(record.data() + 3, row.extension, std::strlen(row.extension));
        for (int k = 0; k < 16; ++k) record[9 + k] = static_cast<char>(row.header[k]);
        std::memcpy(record.data() + 25, "test row", 8);
        db.insert(db.end(), record.begin(), record.end());
    }
    return db;
}

// The sectors of the image whose first 16 bytes match a record of the database, in order.
std::vector<std::uint64_t> headerSectors(const Bytes& image, const Bytes& db) {
    std::vector<std::uint64_t> headers;
    for (std::uint64_t at = 0; at + 16 <= image.size(); at += kSectorBytes) {
        for (std::size_t r = 0; r + 64 <= db.size(); r += 64) {
            bool match = true;
            for (int k = 0; k < 16 && match; ++k) {
                const char h = db[r + 9 + k];
                match = static_cast<unsigned char>(h) == 0x88 || h == image[at + k];
            }
            if (match) {
                headers.push_back(at / kSectorBytes);
                break;
            }
        }
    }
    return headers;
}

}  // namespace

TEST(CarveFormatEnds, EveryWholeFileComesBackByteExactAndEveryClipPlaysToItsEnd) {
    ScratchFolder scratch;
    const fs::path image = scratch / "card.img";
    const Card card = writeTestCard(image);
    const fs::path outdir = scratch / "out";
    const CarverResult run = runCarver({"--json", "--types", kAllTypes, image.string(), outdir.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::map<std::string, Bytes> carved = carvedFiles(outdir);
    nlohmann::json doc;
    ASSERT_NO_THROW(doc = nlohmann::json::parse(run.out)) << run.out;
    ASSERT_EQ(doc["files"].size(), carved.size());
    // How each file ended, with where it starts and its trimmed size.
    for (const auto& file : doc["files"]) {
        const std::string name = file["filename"];
        EXPECT_EQ(file["size_bytes"], carved.at(name).size()) << name;
        if (file["first_sector"] == 10) {
            EXPECT_EQ(file["ended"], "format") << name;  // the first photo
        }
        if (file["first_sector"] == 4600 || file["first_sector"] == 4800) {
            EXPECT_EQ(file["ended"], "format") << name;  // TIFFs whose directory is at the end: walked, or trimmed
        }
        if (file["first_sector"] == 5400) {
            EXPECT_EQ(file["ended"], "ceiling") << name;  // the TIFF without its directory, before the tail
        }
    }

    for (const Placement& file : card.whole) {
        const bool found =
            std::any_of(carved.begin(), carved.end(), [&](const auto& c) { return c.second == file.content; });
        EXPECT_TRUE(found) << "the file at sector " << file.sector << " is not among the carved files byte for byte";
    }
    // The fragmented clip: its first fragment, up to the photo stored inside its claimed extent.
    const Bytes firstFragment(card.clip.begin(), card.clip.begin() + card.clipFirstSectors * kSectorBytes);
    EXPECT_TRUE(std::any_of(carved.begin(), carved.end(), [&](const auto& c) { return c.second == firstFragment; }));

    // The raw-like TIFF's embedded JPEG started no file.
    const Bytes embedded = fixture("jpg/ia-Kodak_CX7530.jpg");
    EXPECT_FALSE(std::any_of(carved.begin(), carved.end(), [&](const auto& c) {
        return c.second.size() >= embedded.size() && std::equal(embedded.begin(), embedded.end(), c.second.begin());
    }));

    // Clips and sounds decode to their end; nothing grows past its ceiling in the empty tail.
    const bool haveFfmpeg = runTool({"ffmpeg", "-version"}).has_value();
    std::set<std::string> clipsDecoded;
    for (const auto& file : carved) {
        const std::string& name = file.first;
        const auto& bytes = file.second;  // a plain reference: clang 14 cannot capture a structured binding
        const std::string extension = name.substr(name.find('.') + 1);
        EXPECT_LE(bytes.size(), extension == "JPG" || extension == "TIF" ? kPhotoCeiling : std::uint64_t{4} << 30)
            << name;
        static const std::set<std::string> kPlayed{"AVI", "MOV", "MP4", "WAV", "FLAC", "OGG", "MP3"};
        const bool wholeClip =
            kPlayed.count(extension) != 0 &&
            std::any_of(card.whole.begin(), card.whole.end(), [&](const Placement& p) { return p.content == bytes; });
        if (!wholeClip || !haveFfmpeg) continue;
        const auto decoded = runTool(
            {"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", (outdir / name).string(), "-f", "null", "-"});
        EXPECT_TRUE(decoded.has_value()) << name << " does not decode without error";
        clipsDecoded.insert(name);
    }
    if (haveFfmpeg) {
        EXPECT_EQ(clipsDecoded.size(), 10u);
    }
    ASSERT_FALSE(carved.empty());
    ASSERT_TRUE(carved.rbegin()->first.ends_with(".TIF")) << carved.rbegin()->first;
    EXPECT_EQ(carved.rbegin()->second.size(), kPhotoCeiling)
        << "the TIFF without its directory runs into the empty tail up to its ceiling";
}

// Positional ends with the database of before give what the carver gave before: every file
// from its header sector to the next header sector or the card's end.
TEST(CarveFormatEnds, PositionalEndsGiveThePositionalCuts) {
    ScratchFolder scratch;
    const fs::path image = scratch / "card.img";
    writeTestCard(image);
    fs::resize_file(image, 4800 * kSectorBytes);  // a short tail keeps the positional cuts small
    const fs::path db = scratch / "before.pnn";
    writeFile(db, databaseBeforeFormatEnds());
    const fs::path outdir = scratch / "out";
    const CarverResult run =
        runCarver({"--ends", "positional", "--db", db.string(), "--types", kTypes, image.string(), outdir.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const std::vector<std::uint64_t> headers = headerSectors(readFile(image), readFile(db));
    const std::map<std::string, Bytes> carved = carvedFiles(outdir);
    ASSERT_EQ(carved.size(), headers.size());
    std::size_t index = 0;
    for (const auto& [name, bytes] : carved) {  // File0001... sort in the order of their numbers
        EXPECT_EQ(bytes, positionalCut(image, headers, index)) << name;
        ++index;
    }
}
