// The end rules of TIFF and the raw formats built on it, RAF, PNG, GIF, FLAC, Ogg, Matroska and
// MP3: real files fed sector by sector with foreign bytes behind them, and hostile structures.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "scan/ends/file_end.h"
#include "scan/ends/file_end_mp3.h"
#include "scan/ends/file_end_tiff.h"
#include "scan/ends/file_end_watch.h"
#include "scan/found_file_finishing.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = KELVARION_FIXTURES_DIR;
constexpr std::uint64_t kLimit = 64u << 20;
constexpr std::size_t kSector = 512;
const std::uint8_t* u8(const std::string& s, std::size_t at = 0) {
    return reinterpret_cast<const std::uint8_t*>(s.data() + at);
}

struct Fed {
    fileEnd::state state;
    std::uint64_t end;
};

Fed endOf(const std::string& extension, const std::string& bytes, std::uint64_t limit = kLimit) {
    auto rule = fileEndFor(extension, limit);
    for (std::size_t at = 0; at < bytes.size() && rule->current() == fileEnd::state::following; at += kSector) {
        rule->feed(u8(bytes, at), std::min(kSector, bytes.size() - at));
    }
    return {rule->current(), rule->end()};
}

std::string slack() { return std::string(3000, '\x5A'); }

std::string num(std::uint64_t v, int bytes, bool big) {
    std::string s(bytes, '\0');
    for (int i = 0; i < bytes; ++i) s[big ? bytes - 1 - i : i] = char(v >> (8 * i) & 0xFF);
    return s;
}

// A TIFF directory of 12-byte entries {tag, type, count, value} and the offset of the next one.
struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
};
std::string directory(bool big, const std::vector<Entry>& entries, std::uint32_t next) {
    std::string d = num(entries.size(), 2, big);
    for (const Entry& e : entries) {
        d += num(e.tag, 2, big) + num(e.type, 2, big) + num(e.count, 4, big);
        d += e.type == 3 && e.count == 1 ? num(e.value, 2, big) + std::string(2, '\0') : num(e.value, 4, big);
    }
    return d + num(next, 4, big);
}
std::string tiffHeader(bool big, std::uint32_t first) {
    return (big ? std::string("MM\0*", 4) : std::string("II*\0", 4)) + num(first, 4, big);
}

// Places bytes at an offset of a file, growing it with filler.
void put(std::string& file, std::size_t at, const std::string& bytes, char filler = 'R') {
    if (file.size() < at + bytes.size()) file.resize(at + bytes.size(), filler);
    file.replace(at, bytes.size(), bytes);
}

}  // namespace

// Each real file ends at its own last byte however much foreign data follows; the TIFFs end at
// the furthest byte their directories name, wherever the directory lies.
TEST(FileEndMoreFormats, RealFilesEndWhereTheyEnd) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"tif/ia-Arbitro_MM_lzw.tif", "TIF"},      {"tif/ia-Picoawards_II_lzw.tif", "TIF"},
        {"tif/im-Canon_40D_MM_zip.tif", "TIF"},    {"png/im-Canon_40D.png", "PNG"},
        {"gif/im-Canon_40D.gif", "GIF"},           {"flac/ff-sine_8khz_1s.flac", "FLAC"},
        {"ogg/ff-sine_8khz_1s_vorbis.ogg", "OGG"}, {"mp3/ff-sine_8khz_1s_id3v23.mp3", "MP3"},
    };
    for (const auto& [file, extension] : cases) {
        const std::string bytes = readFile(kFixtures / file);
        ASSERT_FALSE(bytes.empty()) << file;
        const Fed fed = endOf(extension, bytes + slack());
        EXPECT_EQ(fed.state, fileEnd::state::ended) << file;
        EXPECT_EQ(fed.end, bytes.size()) << file;
    }
}

// A raw-like TIFF: its first directory, in the header sector, names an embedded camera JPEG on a
// sector start and an EXIF directory; the next directory, after the JPEG, names the sensor data.
// The JPEG's header is the file's data, and the file ends after the sensor data.
TEST(FileEndMoreFormats, RawLikeTiffHoldsItsEmbeddedJpegAndEndsAfterItsLastStrip) {
    for (const bool big : {false, true}) {
        const std::string jpeg = readFile(kFixtures / "jpg/ia-Canon_40D.jpg");
        const std::uint32_t jpegAt = 1024, nextAt = 1024 + 8192, rawAt = nextAt + 512, rawBytes = 20000;
        std::string file = tiffHeader(big, 8);
        put(file, 8,
            directory(
                big,
                {{256, 3, 1, 100}, {273, 4, 1, jpegAt}, {279, 4, 1, std::uint32_t(jpeg.size())}, {34665, 4, 1, 200}},
                nextAt));
        put(file, 200, directory(big, {{36867, 2, 20, 300}}, 0));  // the EXIF directory: a date at 300
        put(file, 300, "2024:01:02 03:04:05");
        put(file, jpegAt, jpeg);
        put(file, nextAt, directory(big, {{273, 4, 1, rawAt}, {279, 4, 1, rawBytes}}, 0));
        put(file, rawAt + rawBytes - 1, "R");

        auto rule = fileEndFor("CR2", kLimit);
        rule->feed(u8(file), kSector);
        ASSERT_EQ(rule->current(), fileEnd::state::following);
        EXPECT_TRUE(rule->holdsHeaderAt(jpegAt, u8(file, jpegAt), kSector)) << "big-endian " << big;
        const Fed fed = endOf("TIF", file + slack());
        EXPECT_EQ(fed.state, fileEnd::state::ended);
        EXPECT_EQ(fed.end, file.size());
    }
}

// Directories beyond the bytes the scan keeps: the file runs on, and the finishing cuts the closed
// file to the extent they name; a file whose directories cannot all be read is left whole.
TEST(FileEndMoreFormats, DirectoriesBeyondTheKeptBytesAreReadBackFromTheClosedFile) {
    const std::string tiff = readFile(kFixtures / "tif/im-Reconyx_200_II_none.tif");
    ASSERT_GT(tiff.size(), tiffEnd::kKept);
    EXPECT_EQ(endOf("TIF", tiff + slack()).state, fileEnd::state::following);

    scratchDir scratch;
    const fs::path carved = scratch / "File0001.TIF";
    writeFile(carved, tiff + slack());
    EXPECT_EQ(trimTiffFile(carved.string(), tiff.size() + 3000), tiff.size());
    EXPECT_EQ(readFile(carved), tiff);

    writeFile(carved, tiff.substr(0, tiff.size() - 4));  // the directory's last bytes are missing
    EXPECT_EQ(trimTiffFile(carved.string(), tiff.size() - 4), tiff.size() - 4);
    EXPECT_EQ(fs::file_size(carved), tiff.size() - 4);
    EXPECT_EQ(trimTiffFile((scratch / "missing.TIF").string(), 77), 77u);
}

TEST(FileEndMoreFormats, HostileTiffDirectoriesAreRefused) {
    struct Case {
        const char* what;
        std::string bytes;
        fileEnd::state state;
    };
    const bool le = false;
    const std::vector<Case> cases{
        {"the first directory inside the header", tiffHeader(le, 4), fileEnd::state::notAStart},
        {"the first directory past the limit", tiffHeader(le, 0xFFFFFF00), fileEnd::state::notAStart},
        {"a directory of no entries", tiffHeader(le, 8) + directory(le, {}, 0), fileEnd::state::notAStart},
        {"a directory pointing to itself", tiffHeader(le, 8) + directory(le, {{256, 3, 1, 1}}, 8),
         fileEnd::state::notAStart},
        {"an EXIF pointer to the first directory", tiffHeader(le, 8) + directory(le, {{34665, 4, 1, 8}}, 0),
         fileEnd::state::notAStart},
        {"a field type 0", tiffHeader(le, 8) + directory(le, {{256, 0, 1, 1}}, 0), fileEnd::state::notAStart},
        {"a strip past the limit",
         tiffHeader(le, 8) + directory(le, {{273, 4, 1, 0xF0000000}, {279, 4, 1, 0x10000000}}, 0),
         fileEnd::state::notAStart},
        {"strip offsets of no value: an empty image", tiffHeader(le, 8) + directory(le, {{273, 4, 0, 0}}, 0),
         fileEnd::state::ended},
        {"strip offsets as text", tiffHeader(le, 8) + directory(le, {{273, 2, 1, 1}}, 0), fileEnd::state::notAStart},
        {"a value block past the limit", tiffHeader(le, 8) + directory(le, {{270, 2, 100, 0xFFFFFF00}}, 0),
         fileEnd::state::notAStart},
    };
    for (const Case& c : cases) {
        const std::string sector = c.bytes + std::string(kSector - c.bytes.size(), '\x01');
        EXPECT_EQ(endOf("TIF", sector + slack()).state, c.state) << c.what;
    }
    // A strip of no length (raw sensor data that runs to the file's end): the end is not known,
    // the directories' extent is still the file's own.
    std::string open = tiffHeader(le, 8) + directory(le, {{273, 4, 2, 100}, {279, 4, 2, 200}}, 0);
    put(open, 100, num(600, 4, le) + num(2000, 4, le));
    put(open, 200, num(1000, 4, le) + num(0, 4, le));
    auto rule = fileEndFor("RW2", kLimit);
    rule->feed(u8(open + std::string(kSector, '\x01')), kSector);
    EXPECT_EQ(rule->current(), fileEnd::state::following);
    EXPECT_TRUE(rule->holdsHeaderAt(1536, u8(open + std::string(kSector, '\x01')), 16));
    EXPECT_FALSE(rule->holdsHeaderAt(2048, u8(open + std::string(kSector, '\x01')), 16));
    scratchDir scratch;
    writeFile(scratch / "File0001.RW2", open + std::string(5000, '\x01'));
    EXPECT_EQ(trimTiffFile((scratch / "File0001.RW2").string(), open.size() + 5000), open.size() + 5000);

    // A loop between two later directories: the walk gives up and the file runs on.
    std::string file = tiffHeader(le, 8) + directory(le, {{256, 3, 1, 1}}, 2000);
    put(file, 2000, directory(le, {{256, 3, 1, 1}}, 3000));
    put(file, 3000, directory(le, {{256, 3, 1, 1}}, 2000));
    EXPECT_EQ(endOf("TIF", file + slack()).state, fileEnd::state::lost);
}

// The header sector decides whether a file starts; a structure broken later leaves it to run on
// (lost) or ends it where the chain stops.
TEST(FileEndMoreFormats, HostileStructuresOfTheOtherFormats) {
    struct Case {
        const char* what;
        std::string extension;
        std::string bytes;
        fileEnd::state state;
    };
    const std::string png = readFile(kFixtures / "png/im-Canon_40D.png");
    const std::string gif = readFile(kFixtures / "gif/im-Canon_40D.gif");
    const std::string ogg = readFile(kFixtures / "ogg/ff-sine_8khz_1s_vorbis.ogg");
    const std::string flac = readFile(kFixtures / "flac/ff-sine_8khz_1s.flac");
    const std::string mp3 = readFile(kFixtures / "mp3/ff-sine_8khz_1s_id3v23.mp3");
    const std::string ihdr = std::string("\x89PNG\r\n\x1a\n", 8) + num(13, 4, true) + "IHDR";
    std::string raf = "FUJIFILMCCD-RAW 0201FF383501";
    raf.resize(84, ' ');
    const std::vector<Case> cases{
        {"PNG without its image header first", "PNG", std::string("\x89PNG\r\n\x1a\n", 8) + num(13, 4, true) + "IDAT",
         fileEnd::state::notAStart},
        {"PNG chunk past the limit", "PNG", ihdr + std::string(17, '\0') + num(0x7FFFFFF0, 4, true) + "IDAT",
         fileEnd::state::notAStart},
        {"PNG chunk type of no letters", "PNG", ihdr + std::string(17, '\0') + num(4, 4, true) + "ID#T",
         fileEnd::state::notAStart},
        {"PNG cut after its first sector", "PNG", png.substr(0, 600) + std::string(4000, '\x01'), fileEnd::state::lost},
        {"GIF of another version", "GIF", "GIF88a" + std::string(7, '\0'), fileEnd::state::notAStart},
        {"GIF block of an unknown kind", "GIF", "GIF89a" + std::string(7, '\0') + "\x99", fileEnd::state::notAStart},
        {"GIF code size 0", "GIF", "GIF89a" + std::string(7, '\0') + "\x2C" + std::string(9, '\0') + '\0',
         fileEnd::state::notAStart},
        {"GIF cut after its first sector", "GIF", gif.substr(0, 1024) + std::string(4000, '\0'), fileEnd::state::lost},
        {"Ogg page of version 1", "OGG", std::string("OggS\x01\x02", 6) + std::string(30, '\0'),
         fileEnd::state::notAStart},
        {"Ogg page of a stream never begun", "OGG",
         ogg.substr(0, 58) + "OggS" + std::string(1, '\0') + '\0' + std::string(8, '\0') + "XXXX" +
             std::string(13, '\0'),
         fileEnd::state::notAStart},
        {"Ogg chain broken", "OGG", ogg.substr(0, 1024) + std::string(4000, '\x01'), fileEnd::state::lost},
        {"FLAC without stream info first", "FLAC", std::string("fLaC\x04\x00\x00\x22", 8) + std::string(34, '\x10'),
         fileEnd::state::notAStart},
        {"FLAC block past the limit", "FLAC", flac.substr(0, 42) + std::string("\x84\xFF\xFF\xFF", 4),
         fileEnd::state::notAStart},
        // Its last frame, of the last 512 samples, begins at 11844.
        {"FLAC cut before its last frame", "FLAC", flac.substr(0, 11844) + std::string(40000, '\x01'),
         fileEnd::state::following},
        {"FLAC last frame never closed", "FLAC", flac.substr(0, 11900) + std::string(40000, '\x01'),
         fileEnd::state::lost},
        {"MP3 tag size not in 7-bit bytes", "MP3", std::string("ID3\x03\x00\x00\x00\x00\x80\x00", 10),
         fileEnd::state::notAStart},
        {"MP3 tag without a frame", "MP3", std::string("ID3\x03\x00\x00\x00\x00\x00\x04", 10) + "abcd" + "wxyz",
         fileEnd::state::notAStart},
        {"RAF sensor data past the limit", "RAF",
         raf + num(200, 4, true) + num(100, 4, true) + num(300, 4, true) + num(10, 4, true) + num(0xFFFFF000, 4, true) +
             num(0xFFF, 4, true),
         fileEnd::state::notAStart},
        {"RAF block inside its header", "RAF", raf + num(20, 4, true) + num(100, 4, true) + std::string(16, '\0'),
         fileEnd::state::notAStart},
        {"Matroska header of unknown size", "MKV", std::string("\x1A\x45\xDF\xA3\xFF", 5) + std::string(7, '\0'),
         fileEnd::state::notAStart},
        {"Matroska header then no segment", "MKV", std::string("\x1A\x45\xDF\xA3\x84", 5) + "abcd" + "XXXXXXXXXXXX",
         fileEnd::state::notAStart},
        {"Matroska segment of unknown size", "MKV", std::string("\x1A\x45\xDF\xA3\x80\x18\x53\x80\x67\xFF", 10),
         fileEnd::state::following},
    };
    for (const Case& c : cases) {
        std::string bytes = c.bytes;
        if (bytes.size() < kSector) bytes.resize(kSector, '\x01');
        EXPECT_EQ(endOf(c.extension, bytes + slack(), 1 << 20).state, c.state) << c.what;
    }
    // MP3: the frames end where no frame of the same stream follows; an ID3v1 tag after them is
    // the file's.
    const Fed withTag = endOf("MP3", mp3 + "TAG" + std::string(125, 'x') + slack());
    EXPECT_EQ(withTag.end, mp3.size() + 128);
}

// Structures that end the file exactly: a Matroska segment by its size, a RAF by its furthest
// block, a GIF and a PNG at their last byte with nothing else in them.
TEST(FileEndMoreFormats, CraftedFilesEndAtTheirLastByte) {
    std::string raf = "FUJIFILMCCD-RAW 0201FF383501";
    raf.resize(84, ' ');
    raf += num(200, 4, true) + num(100, 4, true) + num(300, 4, true) + num(10, 4, true) + num(1000, 4, true) +
           num(2345, 4, true);
    raf.resize(3345, 'r');
    const std::string mkv = std::string("\x1A\x45\xDF\xA3\x84", 5) + "abcd" +
                            std::string("\x18\x53\x80\x67\x42\x00", 6) + std::string(0x200, 's');
    const std::string gif = "GIF89a" + std::string(4, '\0') + std::string("\x80\0\0", 3) + std::string(6, 'c') +
                            "\x21\xF9\x04" + "abcd" + '\0' + "\x2C" + std::string(9, '\0') + "\x02\x03xyz" + '\0' +
                            "\x3B";
    const std::vector<std::pair<std::string, std::string>> cases{{"RAF", raf}, {"MKV", mkv}, {"GIF", gif}};
    for (const auto& [extension, bytes] : cases) {
        const Fed fed = endOf(extension, bytes + slack());
        EXPECT_EQ(fed.state, fileEnd::state::ended) << extension;
        EXPECT_EQ(fed.end, bytes.size()) << extension;
    }
}

// An MP3 without a tag starts at its first frame, but only where the frames after it follow
// where each one's length says: the header sector holds the first two here, the third is
// looked at in the bytes the carver holds beyond it. Its frames on sector starts are its own.
TEST(FileEndMoreFormats, AnUntaggedMp3StartsWhereItsFramesFollowEachOther) {
    const std::string tagged = readFile(kFixtures / "mp3/ff-sine_8khz_1s_id3v23.mp3");
    ASSERT_GT(tagged.size(), 44u);
    const std::string mp3 = tagged.substr(44);  // its ID3 tag is 44 bytes; frames of 288 bytes
    ASSERT_EQ(mpegFrameLength(u8(mp3)), 288u);
    const Fed fed = endOf("MP3", mp3 + slack());
    EXPECT_EQ(fed.state, fileEnd::state::ended);
    EXPECT_EQ(fed.end, mp3.size());

    auto begins = [](const std::string& bytes) {
        fileEndWatch watch(carvingEnds::format, std::uint64_t{1} << 30);
        return watch.begins("MP3", 0, u8(bytes), kSector, bytes.size());
    };
    EXPECT_TRUE(begins(mp3 + slack()));
    std::string third = mp3;
    third.replace(2 * 288, 4, "\x12\x34\x56\x78");
    EXPECT_FALSE(begins(third)) << "the third frame is not where the second's length says";
    std::string otherStream = mp3;
    otherStream[2 * 288 + 1] = '\xFB';  // MPEG-1: not the same stream
    EXPECT_FALSE(begins(otherStream));

    auto rule = fileEndFor("MP3", kLimit);
    for (std::size_t at = 0; at < 4 * 288; at += 288) rule->feed(u8(mp3, at), 288);
    EXPECT_TRUE(rule->holdsHeaderAt(4 * 288, u8(mp3, 4 * 288), kSector)) << "its own next frame";
    EXPECT_FALSE(rule->holdsHeaderAt(4 * 288, u8(otherStream, 2 * 288), kSector)) << "another stream's frame";
}

TEST(FileEndMoreFormats, MpegFrameLengths) {
    struct Case {
        std::string header;
        std::uint32_t length;
    };
    const std::vector<Case> cases{
        {"\xFF\xFB\x90\x00", 417},  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz
        {"\xFF\xFB\x92\x00", 418},  // the same, padded
        {"\xFF\xF3\x48\x00", 144},  // MPEG-2 layer III, 32 kbit/s, 16 kHz
        {"\xFF\xFD\x90\x00", 522},  // MPEG-1 layer II, 160 kbit/s, 44.1 kHz
        {"\xFF\xFF\x40\x00", 136},  // MPEG-1 layer I, 128 kbit/s, 44.1 kHz: 34 slots of 4 bytes
        {"\xFF\xFB\xF0\x00", 0},    // bitrate index 15
        {"\xFF\xFB\x0C\x00", 0},    // free format and sample rate 3
        {"\xFF\xEB\x90\x00", 0},    // reserved version
        {"\xFF\xF9\x90\x00", 0},    // reserved layer
    };
    for (const Case& c : cases) {
        const std::string header = c.header + std::string(4 - c.header.size(), '\0');  // the literal stops at a NUL
        EXPECT_EQ(mpegFrameLength(u8(header)), c.length)
            << std::hex << int(std::uint8_t(header[1])) << int(std::uint8_t(header[2]));
    }
}

// The finishing trims a TIFF only when it was carved with format ends; the record tells the
// trimmed size and a format end.
TEST(FileEndMoreFormats, TheFinishingTrimsATiffCarvedWithFormatEnds) {
    const std::string tiff = readFile(kFixtures / "tif/im-Reconyx_200_II_none.tif");
    scratchDir scratch;
    for (const bool formatEnds : {true, false}) {
        const fs::path carved = scratch / "File0001.TIF";
        writeFile(carved, tiff + slack());
        CarvedFile file{carved, 1, "TIF", tiff.size() + 3000, {}, 10, FileEnding::nextHeader, formatEnds};
        const FoundFileRecord record = finishFoundFile(file);
        EXPECT_EQ(record.sizeBytes, formatEnds ? tiff.size() : tiff.size() + 3000);
        EXPECT_EQ(fs::file_size(carved), record.sizeBytes);
        EXPECT_EQ(record.ending, formatEnds ? FileEnding::format : FileEnding::nextHeader);
        EXPECT_EQ(record.filesize, sizeText(record.sizeBytes));
    }
}
