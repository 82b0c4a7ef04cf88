// The end rules, fed real files sector by sector with foreign bytes behind them, and crafted
// structures for what the real files do not show.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/file_type_traits.h"
#include "file_bytes.h"
#include "scan/ends/file_end.h"
#include "scan/ends/file_end_watch.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = KELVARION_FIXTURES_DIR;
constexpr std::uint64_t kLimit = 64u << 20;
constexpr std::size_t kSector = 512;

struct Fed {
    fileEnd::state state;
    std::uint64_t end;
};

// Feeds the bytes in sectors, as the scan does, until the rule leaves `following`.
Fed feedSectors(fileEnd& rule, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size() && rule.current() == fileEnd::state::following; at += kSector) {
        const std::size_t n = std::min(kSector, bytes.size() - at);
        rule.feed(reinterpret_cast<const std::uint8_t*>(bytes.data() + at), n);
    }
    return {rule.current(), rule.end()};
}

Fed endOf(const std::string& extension, const std::string& bytes) {
    auto rule = fileEndFor(extension, kLimit);
    return feedSectors(*rule, bytes);
}

// Slack after a file: what the card held before, here bytes that no rule takes for its own.
std::string slack() { return std::string(3000, '\x5A'); }

std::string le32(std::uint32_t v) {
    return std::string{char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
}
std::string be32(std::uint32_t v) {
    return std::string{char(v >> 24 & 0xFF), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)};
}
std::string be64(std::uint64_t v) { return be32(std::uint32_t(v >> 32)) + be32(std::uint32_t(v)); }

std::string chunk(const std::string& id, const std::string& body) {
    std::string c = id + le32(std::uint32_t(body.size())) + body;
    if (body.size() % 2) c += '\0';
    return c;
}
std::string riff(const std::string& form, const std::string& body) { return chunk("RIFF", form + body); }
std::string box(const std::string& type, const std::string& body) {
    return be32(std::uint32_t(8 + body.size())) + type + body;
}

}  // namespace

// Every real file ends at its own last byte (the end-of-image marker for a JPEG), however much
// foreign data follows it.
TEST(FileEnd, RealFilesEndWhereTheyEnd) {
    struct Case {
        fs::path file;
        std::string extension;
    };
    const std::vector<Case> cases{
        {"jpg/ia-Canon_40D.jpg", "JPG"},
        {"jpg/ia-Fujifilm_FinePix_E500.jpg", "JPG"},
        {"jpg/ia-Kodak_CX7530.jpg", "JPG"},
        {"jpg/ia-Reconyx_HC500_Hyperfire.jpg", "JPG"},
        {"jpg/ia-Samsung_Digimax_i50_MP3.jpg", "JPG"},
        {"jpg/ia-tests-67-0_length_string.jpg", "JPG"},
        {"jpg/ia-xmp-no_exif.jpg", "JPG"},
        {"jpg/gx-geodegrees_as_string.jpg", "JPG"},
        {"jpg/ex-comment_first.jpg", "JPG"},
        {"jpg/ex-photoshop_first.jpg", "JPG"},
        {"avi/ff-mjpeg_320x240_3s_noaudio.avi", "AVI"},
        {"wav/ff-sine_8khz_1s.wav", "WAV"},
        {"mov/ff-h264_aac_640x480_4s.mov", "MOV"},
        {"mov/ff-mjpeg_160x120_2s.mov", "MOV"},
        {"mp4/ff-h264_160x120_2s.mp4", "MP4"},
    };
    for (const Case& c : cases) {
        const std::string bytes = readFile(kFixtures / c.file);
        ASSERT_FALSE(bytes.empty()) << c.file;
        const Fed fed = endOf(c.extension, bytes + slack());
        EXPECT_EQ(fed.state, fileEnd::state::ended) << c.file;
        EXPECT_EQ(fed.end, bytes.size()) << c.file;
    }
    // A byte after the end-of-image marker is not the photo's.
    const std::string olympus = readFile(kFixtures / "jpg/ia-exif-org-olympus-d320l.jpg");
    EXPECT_EQ(endOf("JPG", olympus + slack()).end, olympus.rfind("\xFF\xD9") + 2);
}

// The header sector decides whether a file starts at all.
TEST(FileEnd, AHeaderThatFailsItsFirstCheckStartsNoFile) {
    struct Case {
        const char* what;
        std::string extension;
        std::string bytes;
    };
    const std::vector<Case> cases{
        {"segment length 0", "JPG", std::string("\xFF\xD8\xFF\xE0\x00\x00", 6)},
        {"segment length 1", "JPG", std::string("\xFF\xD8\xFF\xFE\x00\x01", 6)},
        {"a quantisation table too short for one table", "JPG",
         std::string("\xFF\xD8\xFF\xDB\x00\x10", 6) + std::string(14, '\0')},
        // Fill bytes (FF) after it, so that only its length can refuse it.
        {"a quantisation table one byte short of one table", "JPG",
         std::string("\xFF\xD8\xFF\xDB\x00\x42", 6) + std::string(64, '\1') + std::string(kSector - 70, '\xFF')},
        {"no marker after the first segment", "JPG", std::string("\xFF\xD8\xFF\xFE\x00\x04zz\x12\x34", 10)},
        {"RIFF smaller than its header", "AVI", "RIFF" + le32(3) + "AVI "},
        {"RIFF size never filled in", "AVI", "RIFF" + le32(0xFFFFFFFF) + "AVI "},
        {"RIFF past the limit", "WAV", "RIFF" + le32(0xFFFFFFF0) + "WAVE"},
        {"ftyp of 8 bytes", "MP4", be32(8) + "ftypisom"},
        {"ftyp not in whole brands", "MP4", be32(18) + "ftypisom" + be32(0) + "is" + box("mdat", "")},
        {"ftyp of an unprintable brand", "MP4", box("ftyp", std::string("is\0m", 4) + be32(0)) + box("mdat", "")},
        {"ftyp of an unprintable compatible brand", "MP4",
         box("ftyp", "XAVC" + be32(0) + std::string("\x01\x02\x03\x04", 4)) + box("mdat", "")},
        {"ftyp of hundreds of brands", "MP4",
         box("ftyp", "iso5" + be32(0) + std::string(4 * 70, 'i')) + box("mdat", "")},
        {"FORM smaller than its header", "AIFF", "FORM" + be32(3) + "AIFF"},
        {"FORM past the limit", "AIFF", "FORM" + be32(0xFFFFFFF0) + "AIFC"},
        {"an MPEG audio frame whose next frame is not where its length says", "MP3",
         std::string("\xFF\xFB\x90\x64", 4) + std::string(300, '\x55')},
        {"ftyp then no box", "MP4", box("ftyp", "isom" + be32(0)) + be32(100) + "\x01\x02\x03\x04"},
        {"box of size 0", "MOV", be32(0) + "moov"},
    };
    for (const Case& c : cases) {
        const std::string sector = c.bytes + std::string(kSector - c.bytes.size(), '\x01');
        EXPECT_EQ(endOf(c.extension, sector).state, fileEnd::state::notAStart) << c.what;
    }
}

// Markers inside an APP segment (an EXIF thumbnail), FF 00 and restart markers in the scan data
// and the tables and restart interval of a progressive scan do not end the photo.
TEST(FileEnd, JpegEndsAtTheEndOfImageThatClosesIt) {
    const std::string thumbnail = std::string("\xFF\xD8\xFF\xDB\x00\x43", 6) + std::string(65, '\1') + "\xFF\xD9";
    const std::string app1 = std::string("\xFF\xE1", 2) + std::string{char(0), char(2 + 6 + thumbnail.size())} +
                             std::string("Exif\0\0", 6) + thumbnail;
    const std::string scan = std::string(
        "\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00"
        "ab\xFF\x00"
        "cd\xFF\xD3"
        "ef",
        20);
    const std::string restartInterval("\xFF\xDD\x00\x04\x00\x10", 6);
    // Right after the scan data: the restart interval, then the tables.
    const std::string progressive = restartInterval + std::string("\xFF\xC4\x00\x13", 4) + std::string(17, '\0') + scan;
    const std::string photo = std::string("\xFF\xD8", 2) + app1 + scan + progressive + "\xFF\xFF\xD9";
    const Fed fed = endOf("JPG", photo + std::string("\xFF\xD9", 2) + slack());
    EXPECT_EQ(fed.state, fileEnd::state::ended);
    EXPECT_EQ(fed.end, photo.size());

    // A new start of image in the scan data: the photo was cut there.
    EXPECT_EQ(
        endOf("JPG", std::string("\xFF\xD8", 2) + scan + std::string(900, 'd') + "\xFF\xD8\xFF\xE0" + slack()).state,
        fileEnd::state::lost);
}

// The walk that a photo's continuation is checked by goes on from where the photo was cut, and
// takes the restart markers only in their turn, counted on from those before the cut.
TEST(FileEnd, APhotosContinuationTakesRestartMarkersInTheirTurn) {
    const std::string cut = std::string("\xFF\xD8\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 12) + "ab\xFF\xD0" + "cd";
    auto rule = fileEndFor("JPG", kLimit);
    ASSERT_EQ(feedSectors(*rule, cut).state, fileEnd::state::following);
    struct Case {
        std::string continuation;
        fileEnd::state state;
    };
    const std::vector<Case> cases{
        {std::string("ef\xFF\xD1gh\xFF\xD2ij\xFF\xD9", 12), fileEnd::state::ended},
        {std::string("ef\xFF\xD5gh\xFF\xD9", 8), fileEnd::state::lost},  // another scan's data
        {std::string("ef\xFF\xD8\xFF\xE1", 6), fileEnd::state::lost},    // another photo's start
    };
    for (const Case& c : cases) {
        const auto walk = rule->continuationWalk();
        ASSERT_NE(walk, nullptr);
        EXPECT_EQ(feedSectors(*walk, c.continuation).state, c.state) << c.continuation;
    }
    EXPECT_EQ(rule->fedBytes(), cut.size()) << "the photo's own walk is left as it was";
    // The photo's own walk is not so strict: a restart out of its turn is no end of the file.
    EXPECT_EQ(feedSectors(*rule, cases[1].continuation).state, fileEnd::state::ended);
    EXPECT_EQ(fileEndFor("PNG", kLimit)->continuationWalk(), nullptr) << "only a JPEG's continuation is looked for";
}

// A photo cut short inside a header segment claims bytes it does not have: a header there is
// data only when it is a bare JPEG, the thumbnail such a segment holds.
TEST(FileEnd, APhotoCutInsideAHeaderSegmentHoldsOnlyAThumbnail) {
    // Cut at 11549 bytes inside an ICC segment that claims up to byte 12914.
    const std::string cut = readFile(fs::path(KELVARION_SOURCE_DIR) / "resources/sample/gx-trunc-kodak-c663.jpg");
    const std::string camera = readFile(kFixtures / "jpg/ia-Canon_40D.jpg").substr(0, kSector);
    const std::string thumbnail = std::string("\xFF\xD8\xFF\xDB\x00\x43", 6) + std::string(kSector - 6, '\1');
    const std::string tiff = std::string("II*\0", 4) + std::string(kSector - 4, '\0');
    const std::uint64_t next = (cut.size() + kSector - 1) / kSector * kSector;  // the sector after the cut
    auto rule = fileEndFor("JPG", kLimit);
    feedSectors(*rule, cut + std::string(next - cut.size(), '\0'));
    ASSERT_EQ(rule->current(), fileEnd::state::following);
    auto holds = [&](const std::string& sector) {
        return rule->holdsHeaderAt(next, reinterpret_cast<const std::uint8_t*>(sector.data()), sector.size());
    };
    EXPECT_TRUE(holds(thumbnail));
    EXPECT_FALSE(holds(tiff)) << "another type's header";
    EXPECT_FALSE(holds(camera)) << "a camera photo's own start";
}

// A multi-picture JPEG ends after the last image its index lists, in either byte order of its
// index; an index pointing past the limit is not believed.
TEST(FileEnd, AMultiPictureJpegEndsAfterItsLastImage) {
    const std::string second = std::string("\xFF\xD8", 2) + std::string("\xFF\xFE\x00\x04zz", 6) + "\xFF\xD9";
    const std::string scan = std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10) + "xy\xFF\xD9";
    const std::size_t tiffAt = 4 + 2 + 4;  // SOI, APP2 marker and length, "MPF\0"
    const std::string gap(700, '\x33');    // the second image need not follow the first at once
    for (const bool big : {true, false}) {
        SCOPED_TRACE(big ? "MM" : "II");
        auto u32 = [big](std::uint32_t v) { return big ? be32(v) : le32(v); };
        auto u16 = [big](std::uint16_t v) {
            return big ? std::string{char(v >> 8), char(v & 0xFF)} : std::string{char(v & 0xFF), char(v >> 8)};
        };
        auto withIndex = [&](std::uint32_t secondOffset, std::uint32_t secondSize) {
            // MPF: "MPF\0", TIFF header, one directory of one entry B002 (2 images of 16 bytes).
            std::string tiff = std::string(big ? "MM\0*" : "II*\0", 4) + u32(8) + u16(1) + u16(0xB002) + u16(7) +
                               u32(32) + u32(26) + u32(0);
            tiff += u32(0) + u32(0) + u32(0) + u32(0);  // the first image: this one
            tiff += u32(0) + u32(secondSize) + u32(secondOffset) + u32(0);
            const std::string body = std::string("MPF\0", 4) + tiff;
            return std::string("\xFF\xD8\xFF\xE2", 4) + std::string{char(0), char(2 + body.size())} + body;
        };
        const std::size_t firstSize = withIndex(0, 0).size() + scan.size();
        const std::string file =
            withIndex(std::uint32_t(firstSize + gap.size() - tiffAt), std::uint32_t(second.size())) + scan + gap +
            second;
        const Fed fed = endOf("JPG", file + slack());
        EXPECT_EQ(fed.state, fileEnd::state::ended);
        EXPECT_EQ(fed.end, file.size());

        auto rule = fileEndFor("JPG", kLimit);
        const std::string sector = file.substr(0, firstSize);
        rule->feed(reinterpret_cast<const std::uint8_t*>(sector.data()), sector.size());
        EXPECT_TRUE(rule->holdsHeaderAt(firstSize + gap.size(), reinterpret_cast<const std::uint8_t*>(second.data()),
                                        second.size()))
            << "the second image is part of the file";

        const std::string past = withIndex(0x7FFFFFF0, 16) + scan;
        EXPECT_EQ(endOf("JPG", past + slack()).end, past.size());
    }
}

// RIFF: the size, the AVIX parts of an OpenDML AVI, and the chunk chain inside.
TEST(FileEnd, RiffEndsByItsSizeAndWhereItsChunkChainBreaks) {
    const std::string movi =
        chunk("LIST", "movi" + chunk("00dc", std::string(900, '\7')) + chunk("00dc", std::string(301, '\7')));
    const std::string avi = riff("AVI ", chunk("LIST", "hdrl" + chunk("avih", std::string(56, '\0'))) + movi);
    const std::string avix = riff("AVIX", chunk("LIST", "movi" + chunk("00dc", std::string(1000, '\7'))));
    EXPECT_EQ(endOf("AVI", avi + slack()).end, avi.size());
    EXPECT_EQ(endOf("AVI", avi + avix + slack()).end, avi.size() + avix.size());
    // A WAV is followed by an AVIX part only by chance: it is no part of it.
    const std::string wav = riff("WAVE", chunk("fmt ", std::string(16, '\1')) + chunk("data", std::string(2000, '\2')));
    EXPECT_EQ(endOf("WAV", wav + avix + slack()).end, wav.size());

    // Stored in two fragments with something else between: the chain breaks where the next
    // chunk header should stand, and the clip ends there.
    const std::size_t cut = avi.size() - 310;  // the second frame's chunk header
    const Fed fragmented = endOf("AVI", avi.substr(0, cut) + std::string(4000, '\xEE'));
    EXPECT_EQ(fragmented.state, fileEnd::state::ended);
    EXPECT_EQ(fragmented.end, cut);
}

// AIFF and AIFF-C: the RIFF chunk walk with big-endian sizes inside an IFF "FORM"; the file
// ends by the form's size, an odd chunk padded, and where the chunk chain breaks.
TEST(FileEnd, AiffEndsByItsFormSize) {
    auto iffChunk = [](const std::string& id, const std::string& body) {
        std::string c = id + be32(std::uint32_t(body.size())) + body;
        if (body.size() % 2) c += '\0';
        return c;
    };
    // A comment chunk, so that the sound chunk begins past the header sector.
    const std::string comm = iffChunk("COMM", std::string(18, '\1')) + iffChunk("ANNO", std::string(600, 'a'));
    const std::string sound = iffChunk("SSND", std::string(8, '\0') + std::string(2001, '\2'));  // odd: padded
    const std::string aiff = iffChunk("FORM", "AIFF" + comm + sound);
    const std::string aifc = iffChunk("FORM", "AIFC" + iffChunk("FVER", be32(0xA2805140)) + comm + sound);
    for (const std::string& file : {aiff, aifc}) {
        const Fed fed = endOf("AIFF", file + aiff + slack());  // the next file right behind it
        EXPECT_EQ(fed.state, fileEnd::state::ended) << file.substr(8, 4);
        EXPECT_EQ(fed.end, file.size()) << file.substr(8, 4);
    }
    // Cut where its sound chunk begins, the rest stored elsewhere: it ends there.
    const std::size_t cut = 12 + comm.size();
    const Fed fragmented = endOf("AIFF", aiff.substr(0, cut) + std::string(4000, '\xEE'));
    EXPECT_EQ(fragmented.state, fileEnd::state::ended);
    EXPECT_EQ(fragmented.end, cut);
}

// Inside a clip's known extent a header may be the clip's data: a frame of a motion-JPEG clip, a
// "moov" after "mdat"; not a header past the extent or where the chain breaks.
TEST(FileEnd, HeadersInsideAClipBelongToItUnlessTheyAreNoPartOfIt) {
    const std::string frame = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\0", 11);
    const std::string photo = std::string(
        "\xFF\xD8\xFF\xE1\x10\x00"
        "Exif\0\0",
        12);
    auto bytes = [](const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); };

    const std::string mdatBody(8192, '\x11');
    const std::string mov = box("ftyp", "qt  " + be32(0) + "qt  ") + box("wide", "") + box("mdat", mdatBody) +
                            box("moov", std::string(100, '\0'));
    auto iso = fileEndFor("MOV", kLimit);
    iso->feed(bytes(mov), 512);
    EXPECT_TRUE(iso->holdsHeaderAt(1024, bytes(frame), frame.size()));
    EXPECT_FALSE(iso->holdsHeaderAt(mov.size() + 512, bytes(frame), frame.size())) << "past the mdat's end";
    EXPECT_EQ(endOf("MOV", mov + slack()).end, mov.size());

    // A moov box on a sector start right after the mdat continues the movie.
    const std::size_t mdatAt = 20 + 8;
    const std::string aligned = box("ftyp", "qt  " + be32(0) + "qt  ") + box("wide", "") +
                                box("mdat", std::string(1024 - mdatAt - 8, '\x11')) +
                                box("moov", std::string(100, '\0'));
    auto movie = fileEndFor("MOV", kLimit);
    movie->feed(bytes(aligned), 512);
    movie->feed(bytes(aligned) + 512, 512);
    EXPECT_TRUE(movie->holdsHeaderAt(1024, bytes(aligned) + 1024, aligned.size() - 1024));
    EXPECT_TRUE(movie->completeAt(1024));
    const std::string nextMovie = box("ftyp", "qt  " + be32(0) + "qt  ");
    EXPECT_FALSE(movie->holdsHeaderAt(1024, bytes(nextMovie), nextMovie.size())) << "a new ftyp starts a new file";

    const std::string avi = riff("AVI ", chunk("LIST", "movi" + chunk("00dc", std::string(4000, '\7'))));
    auto clip = fileEndFor("AVI", kLimit);
    clip->feed(bytes(avi), 512);
    EXPECT_TRUE(clip->holdsHeaderAt(1024, bytes(frame), frame.size()));
}

// 64-bit box sizes; sizes of 0, "to the end", or past the limit leave the file to its ceiling.
TEST(FileEnd, IsoBoxSizesAreBelievedOnlyWhenPlausible) {
    // A free box first, so that the box under test lies beyond the header sector.
    const std::string ftyp = box("ftyp", "isom" + be32(0) + "isom") + box("free", std::string(600, '\0'));
    const std::string large = be32(1) + "mdat" + be64(16 + 3000) + std::string(3000, '\4');
    EXPECT_EQ(endOf("MP4", ftyp + large + slack()).end, ftyp.size() + large.size());

    struct Case {
        const char* what;
        std::string box;
    };
    const std::vector<Case> cases{
        {"size 0", be32(0) + "mdat" + std::string(600, '\0')},
        {"2^32-1", be32(0xFFFFFFFF) + "mdat" + std::string(600, '\0')},
        {"2^64-1", be32(1) + "mdat" + be64(~std::uint64_t{0}) + std::string(600, '\0')},
    };
    for (const Case& c : cases) EXPECT_EQ(endOf("MP4", ftyp + c.box + slack()).state, fileEnd::state::lost) << c.what;
    // A 64-bit size smaller than its own header breaks the chain: the file ends before it.
    EXPECT_EQ(endOf("MP4", ftyp + be32(1) + "mdat" + be64(9) + slack()).end, ftyp.size());
}

TEST(FileEnd, RulesAndCeilingsAreChosenByExtension) {
    for (const char* extension :
         {"JPG", "AVI", "WAV", "WEBP", "MOV", "MP4",  "M4A", "3GP", "HEIC", "CR3",  "TIF",  "CR2",
          "ORF", "RW2", "RAF", "PNG",  "GIF", "FLAC", "OGG", "MKV", "MP3",  "AIFF", "AVIF", "MPG"}) {
        EXPECT_NE(fileEndFor(extension, kLimit), nullptr) << extension;
    }
    for (const char* extension : {"XYZ", "jpg"}) EXPECT_EQ(fileEndFor(extension, kLimit), nullptr) << extension;
    EXPECT_EQ(traitsOf("JPG").ceiling, 64u << 20);
    EXPECT_EQ(traitsOf("TIF").ceiling, 64u << 20);
    EXPECT_EQ(traitsOf("AVIF").ceiling, 64u << 20);
    EXPECT_EQ(traitsOf("AVI").ceiling, std::uint64_t{4} << 30);
    EXPECT_EQ(traitsOf("XYZ").ceiling, std::uint64_t{4} << 30);
    for (const char* raw : {"CR2", "CR3", "ORF", "RW2", "RAF"}) EXPECT_EQ(traitsOf(raw).ceiling, 256u << 20) << raw;
}

namespace {

struct Watched {
    bool ended;
    FileEnding ending;  // when it ended; else how the next header would end it
    std::uint64_t length;
};

// A file watched in format mode with one of its sectors (not the header sector) unreadable.
Watched watchWithUnreadableSector(const std::string& extension, const std::string& bytes, std::size_t gap) {
    fileEndWatch watch(carvingEnds::format, std::uint64_t{1} << 30);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    EXPECT_TRUE(watch.begins(extension, 0, data, kSector, kSector));
    watch.start();
    for (std::size_t at = kSector; at < bytes.size() && !watch.ended(); at += kSector) {
        const std::size_t n = std::min(kSector, bytes.size() - at);
        if (at / kSector == gap) {
            watch.takeUnreadable(n);
        } else {
            watch.take(data + at, n);
        }
    }
    return {watch.ended(), watch.ended() ? watch.ending() : watch.endingAtHeader(bytes.size()), watch.length()};
}

}  // namespace

// A zero-filled sector inside an extent the rule already knows (a segment or box body, a
// JPEG's scan data) leaves the end where it is; one that holds structure (a segment length,
// a box header) gives the rule up: the file runs to the next header, and its ending says why.
TEST(FileEnd, AnUnreadableSectorKeepsAKnownExtentButNoStructureInIt) {
    struct Case {
        const char* file;
        const char* extension;
        std::size_t gap;
        bool keepsItsEnd;
    } cases[] = {
        {"jpg/ia-Samsung_Digimax_i50_MP3.jpg", "JPG", 40, true},    // inside the EXIF segment
        {"jpg/ia-Samsung_Digimax_i50_MP3.jpg", "JPG", 85, false},   // the tables and the start of scan
        {"jpg/ia-tests-67-0_length_string.jpg", "JPG", 100, true},  // scan data
        {"mp4/ff-h264_160x120_2s.mp4", "MP4", 3, true},             // inside the mdat box
        {"mp4/ff-h264_160x120_2s.mp4", "MP4", 8, false},            // the moov box header
        {"avi/ff-mjpeg_320x240_3s_noaudio.avi", "AVI", 600, true},  // inside the movi list
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " sector " + std::to_string(c.gap));
        const std::string bytes = readFile(kFixtures / c.file);
        const Watched watched = watchWithUnreadableSector(c.extension, bytes + slack(), c.gap);
        if (c.keepsItsEnd) {
            EXPECT_TRUE(watched.ended);
            EXPECT_EQ(watched.ending, FileEnding::format);
            EXPECT_EQ(watched.length, bytes.size());
        } else {
            EXPECT_FALSE(watched.ended);
            EXPECT_EQ(watched.ending, FileEnding::unreadableNextHeader);
        }
    }
}

namespace {

// A file watched in format mode, the sectors after its header sector taken up to perTake at a
// time, never more than the watch takes at once.
Watched watchInRuns(const std::string& extension, const std::string& bytes, std::size_t perTake) {
    fileEndWatch watch(carvingEnds::format, std::uint64_t{1} << 30);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (!watch.begins(extension, 0, data, kSector, kSector)) return {false, FileEnding::nextHeader, 0};
    watch.start();
    for (std::size_t at = kSector; at < bytes.size() && !watch.ended();) {
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>({perTake * kSector, watch.mostAtOnce(kSector), bytes.size() - at}));
        watch.take(data + at, n);
        at += n;
    }
    return {watch.ended(), watch.ended() ? watch.ending() : watch.endingAtHeader(bytes.size()), watch.length()};
}

}  // namespace

// The scan takes the sectors of a file that start no other file many at a time: every file ends
// where it ends when its sectors come one by one, whole or cut short, and a file whose end lies
// past its ceiling still ends at the ceiling.
TEST(FileEnd, SectorsTakenManyAtATimeEndAFileWhereOneAtATimeDo) {
    const std::vector<std::pair<std::string, std::string>> kinds{
        {"jpg", "JPG"}, {"avi", "AVI"}, {"mov", "MOV"}, {"mp4", "MP4"}, {"wav", "WAV"},  {"tif", "TIF"},
        {"png", "PNG"}, {"gif", "GIF"}, {"ogg", "OGG"}, {"mp3", "MP3"}, {"flac", "FLAC"}};
    for (const auto& [folder, extension] : kinds) {
        for (const auto& entry : fs::directory_iterator(kFixtures / folder)) {
            const std::string whole = readFile(entry.path());
            for (const std::string& bytes : {whole + slack(), whole.substr(0, whole.size() / 2) + slack()}) {
                SCOPED_TRACE(entry.path().filename().string() + ", " + std::to_string(bytes.size()) + " bytes");
                const Watched bySector = watchInRuns(extension, bytes, 1);
                for (const std::size_t perTake : {7, 100, 100000}) {
                    const Watched byRun = watchInRuns(extension, bytes, perTake);
                    EXPECT_EQ(byRun.ended, bySector.ended) << perTake;
                    EXPECT_EQ(byRun.ending, bySector.ending) << perTake;
                    EXPECT_EQ(byRun.length, bySector.length) << perTake;
                }
            }
        }
    }

    // Scan data that runs on past the ceiling, its end-of-image marker a little behind it.
    const std::uint64_t ceiling = traitsOf("JPG").ceiling;
    std::string photo = std::string("\xFF\xD8\xFF\xC0\x00\x0B\x08\x00\x10\x00\x10\x01\x01\x11\x00", 15) +
                        std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    photo.resize(ceiling + 4 * kSector, '\0');
    photo.replace(ceiling + 1000, 2, "\xFF\xD9");
    for (const std::size_t perTake : {1, 100, 1000000}) {
        const Watched watched = watchInRuns("JPG", photo, perTake);
        EXPECT_TRUE(watched.ended) << perTake;
        EXPECT_EQ(watched.ending, FileEnding::ceiling) << perTake;
        EXPECT_EQ(watched.length, ceiling) << perTake;
    }
}
