// Which headers inside a file's extent are its data, as the carving loop asks the watch; and the
// MPEG program stream's end, whose pack headers recur inside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "file_bytes.h"
#include "scan/ends/file_end.h"
#include "scan/ends/file_end_watch.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = KELVARION_FIXTURES_DIR;
constexpr std::size_t kSector = 512;

const std::uint8_t* u8(const std::string& s, std::size_t at = 0) {
    return reinterpret_cast<const std::uint8_t*>(s.data() + at);
}

// The watch with the file of this type from `bytes` in hand, fed up to `upTo`.
fileEndWatch watching(const std::string& extension, const std::string& bytes, std::size_t upTo) {
    fileEndWatch watch(carvingEnds::format, 1u << 30);
    EXPECT_TRUE(watch.begins(extension, 0, u8(bytes), kSector, kSector)) << extension;
    watch.start();
    for (std::size_t at = kSector; at < upTo; at += kSector) watch.take(u8(bytes, at), kSector);
    return watch;
}

// JPEG starts as their writers lay them out.
const std::string kFrame("\xFF\xD8\xFF\xE0\x00\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0\xFF\xDB\x00\x43", 24);
const std::string kAviFrame(
    "\xFF\xD8\xFF\xE0\x00\x10"
    "AVI1\0\0\0\0\0\0\0\0\0\0\xFF\xC4\x01\xA2",
    24);
const std::string kBareFrame("\xFF\xD8\xFF\xDB\x00\x43\x00\x08", 8);
const std::string kExifPhoto(
    "\xFF\xD8\xFF\xE1\x10\x00"
    "Exif\0\0MM",
    14);
const std::string kJfifCommentExif = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20) +
                                     std::string(
                                         "\xFF\xFE\x00\x06note\xFF\xE1\x10\x00"
                                         "Exif\0\0",
                                         18);
const std::string kPng("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);

}  // namespace

// Inside a clip's extent only motion-JPEG frames are its data; inside a raw photo's, any JPEG;
// inside a sound's, nothing but a cover picture; a WAV holds no file at all.
TEST(InnerFiles, AHeaderInsideAnExtentIsDataOnlyWhereItsTypeMayLieThere) {
    const std::string mov = readFile(kFixtures / "mov/ff-mjpeg_160x120_2s.mov");
    const std::string wav = readFile(kFixtures / "wav/ff-sine_8khz_1s.wav");
    struct Case {
        const char* container;
        const std::string* file;
        const std::string* inner;
        const char* innerName;
        bool held;
    };
    const Case cases[] = {
        {"MOV", &mov, &kFrame, "JFIF frame", true},
        {"MOV", &mov, &kAviFrame, "AVI1 frame", true},
        {"MOV", &mov, &kBareFrame, "frame without APP segments", true},
        {"MOV", &mov, &kExifPhoto, "EXIF photo", false},
        {"MOV", &mov, &kJfifCommentExif, "JFIF, comment, EXIF photo", false},
        {"MOV", &mov, &kPng, "PNG", false},
        {"WAV", &wav, &kFrame, "JFIF frame", false},
        {"WAV", &wav, &kPng, "PNG", false},
    };
    for (const Case& c : cases) {
        const fileEndWatch watch = watching(c.container, *c.file, 8 * kSector);
        const std::string sector = *c.inner + std::string(kSector - c.inner->size(), '\x11');
        EXPECT_EQ(watch.holds(8 * kSector, u8(sector), kSector), c.held) << c.innerName << " in " << c.container;
    }
}

// An MPEG-2 program stream as ffmpeg writes it (packs of 2048 bytes, no end code): every pack
// header on a sector start is the stream's own, and the stream ends after its last pack, or
// after an end code. A start code that is no pack header starts nothing.
TEST(InnerFiles, AProgramStreamEndsAfterItsLastPackAndHoldsItsPackHeaders) {
    const std::string mpg = readFile(kFixtures / "mpg/ff-mpeg2_160x120_1s.mpg");
    ASSERT_EQ(mpg.size() % 2048, 0u);
    const fileEndWatch watch = watching("MPG", mpg, 2048);
    EXPECT_TRUE(watch.holds(2048, u8(mpg, 2048), kSector)) << "the second pack";

    for (const std::string& tail :
         {std::string(4096, '\x5A'), std::string("\x00\x00\x01\xB9", 4) + std::string(4092, '\0')}) {
        auto rule = fileEndFor("MPG", 1u << 30);
        const std::string card = mpg + tail;
        for (std::size_t at = 0; at < card.size() && rule->current() == fileEnd::state::following; at += kSector)
            rule->feed(u8(card, at), kSector);
        EXPECT_EQ(rule->current(), fileEnd::state::ended);
        EXPECT_EQ(rule->end(), mpg.size() + (tail[0] == 0 ? 4 : 0));
    }

    std::string broken = mpg.substr(0, kSector);
    broken[4] = 0;  // the marker bits of the pack's first field
    EXPECT_EQ(fileEndFor("MPG", 1u << 30)->feed(u8(broken), kSector), fileEnd::state::notAStart);
    std::string alone = mpg.substr(0, 14) + std::string(kSector - 14, '\x5A');  // a pack with no packet
    EXPECT_EQ(fileEndFor("MPG", 1u << 30)->feed(u8(alone), kSector), fileEnd::state::notAStart);
}

// A sound's frames hold no file: a photo's header on a sector start inside an MP3 frame (the
// stream cut there) starts the photo, while the tag before the frames may hold a cover.
TEST(InnerFiles, AnMp3FrameHoldsNoPhoto) {
    const std::string mp3 = readFile(kFixtures / "mp3/ff-sine_8khz_1s_id3v23.mp3");
    const std::string photo = kExifPhoto + std::string(kSector - kExifPhoto.size(), '\x11');
    const std::size_t tagEnd = 10 + ((std::size_t(mp3[6]) << 21) | (std::size_t(mp3[7]) << 14) |
                                     (std::size_t(mp3[8]) << 7) | std::size_t(mp3[9]));
    int insideFrames = 0;
    for (std::size_t at = (tagEnd / kSector + 1) * kSector; at + kSector < mp3.size(); at += kSector) {
        const fileEndWatch watch = watching("MP3", mp3, at);
        EXPECT_FALSE(watch.holds(at, u8(photo), kSector)) << "at " << at;
        ++insideFrames;
    }
    EXPECT_GT(insideFrames, 0);
}
