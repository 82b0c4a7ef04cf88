#include <exiv2/exiv2.hpp>

#include <fstream>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "file_bytes.h"

#include "printers.h"
#include "scan/found_file_finishing.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

const fs::path kJpg = fs::path(KELVARION_FIXTURES_DIR) / "jpg";
const std::string kCorrupted = "corrupted JPG image";
const std::string kNoExif = "no EXIF metadata";

struct SizeCase {
    std::uint64_t bytes;
    const char* text;
};

class SizeText : public testing::TestWithParam<SizeCase> {};

TEST_P(SizeText, RoundsDownToKibibytesThenMebibytes) { EXPECT_EQ(sizeText(GetParam().bytes), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Sizes, SizeText,
                         testing::Values(SizeCase{0, "1 kB"}, SizeCase{1023, "1 kB"}, SizeCase{1024, "1 kB"},
                                         SizeCase{2047, "1 kB"}, SizeCase{2048, "2 kB"}, SizeCase{153600, "150 kB"},
                                         SizeCase{1048575, "1023 kB"}, SizeCase{1048576, "1.0 MB"},
                                         SizeCase{2000000, "1.9 MB"}, SizeCase{8000000000ULL, "7629.4 MB"}));

struct PropertyCase {
    const char* file;
    const char* property;
};

class JpegPropertyOfCameraFiles : public testing::TestWithParam<PropertyCase> {};

// The values are those that an independent EXIF reader shows for these files.
TEST_P(JpegPropertyOfCameraFiles, MatchesTheirExif) {
    EXPECT_EQ(jpegProperty(kJpg / GetParam().file), GetParam().property);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, JpegPropertyOfCameraFiles,
    testing::Values(
        PropertyCase{"ia-Canon_40D.jpg",
                     "Shoot Time: 2008-05-30 15:56:01|Model: Canon Canon EOS 40D|Image Size: 100x68"},
        // Pixel dimensions stored with a count of 2: the first value counts.
        PropertyCase{"ia-Kodak_CX7530.jpg",
                     "Shoot Time: 2005-08-13 09:47:23|Model: EASTMAN KODAK COMPANY KODAK CX7530 ZOOM DIGITAL "
                     "CAMERA|Image Size: 100x78"},
        // A model with "<", "," and "#" stays as it is.
        PropertyCase{"ia-Samsung_Digimax_i50_MP3.jpg",
                     "Shoot Time: 2006-08-15 17:50:57|Model: Samsung Techwin <Digimax i50 MP3, Samsung #1 MP3>|Image "
                     "Size: 100x75"},
        // A model padded with blanks shows without them.
        PropertyCase{"ia-Fujifilm_FinePix_E500.jpg",
                     "Shoot Time: 2006-08-17 09:24:48|Model: FUJIFILM FinePix E500|Image Size: 59x100"},
        // An empty maker, no model and no pixel dimensions.
        PropertyCase{"gx-geodegrees_as_string.jpg", "Shoot Time: 2014-04-26 19:09:19|Model:  (null)|Image Size: 0x0"},
        // EXIF without DateTimeOriginal: no summary at all.
        PropertyCase{"ia-Reconyx_HC500_Hyperfire.jpg", ""}, PropertyCase{"ia-tests-67-0_length_string.jpg", ""},
        PropertyCase{"gx-corrupt-infinite_loop_exif.jpg", ""},
        PropertyCase{"ia-xmp-no_exif.jpg", ""},  // in spite of its name: EXIF from an editor, no shooting time
        PropertyCase{"ia-exif-org-olympus-d320l.jpg", "no EXIF metadata"},
        // Header segments only, no image data.
        PropertyCase{"gx-trunc-kodak-c663.jpg", "corrupted JPG image"}));

// A copy of a JPEG without EXIF, given the EXIF values of the case.
struct ExifCase {
    const char* name;
    std::optional<std::string> shootTime, make, model;
    std::optional<std::uint32_t> width, height;
    std::string property;
};

class JpegPropertyOfWrittenExif : public testing::TestWithParam<ExifCase> {};

TEST_P(JpegPropertyOfWrittenExif, FollowsTheSummaryRules) {
    const ExifCase& c = GetParam();
    scratchDir dir;
    const fs::path file = dir / "File0001.JPG";
    fs::copy_file(kJpg / "ia-exif-org-olympus-d320l.jpg", file);
    {
        auto image = Exiv2::ImageFactory::open(file.string());
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        exif["Exif.Image.Orientation"] = std::uint16_t{1};  // so that every case has some EXIF
        if (c.shootTime) exif["Exif.Photo.DateTimeOriginal"] = *c.shootTime;
        if (c.make) exif["Exif.Image.Make"] = *c.make;
        if (c.model) exif["Exif.Image.Model"] = *c.model;
        if (c.width) exif["Exif.Photo.PixelXDimension"] = *c.width;
        if (c.height) exif["Exif.Photo.PixelYDimension"] = *c.height;
        image->writeMetadata();
    }
    EXPECT_EQ(jpegProperty(file), c.property);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JpegPropertyOfWrittenExif,
    testing::Values(ExifCase{"Complete", "2010:05:17 10:22:33", "Acme", "Acme Z1", 3888, 2592,
                             "Shoot Time: 2010-05-17 10:22:33|Model: Acme Acme Z1|Image Size: 3888x2592"},
                    ExifCase{"NoMake", "2010:05:17 10:22:33", std::nullopt, "Acme Z1", 3888, 2592,
                             "Shoot Time: 2010-05-17 10:22:33|Model: (null) Acme Z1|Image Size: 3888x2592"},
                    ExifCase{"NoModel", "2010:05:17 10:22:33", "Acme", std::nullopt, 3888, 2592,
                             "Shoot Time: 2010-05-17 10:22:33|Model: Acme (null)|Image Size: 3888x2592"},
                    ExifCase{"NoPixelDimensions", "2010:05:17 10:22:33", "Acme", "Acme Z1", std::nullopt, std::nullopt,
                             "Shoot Time: 2010-05-17 10:22:33|Model: Acme Acme Z1|Image Size: 0x0"},
                    ExifCase{"NoShootTime", std::nullopt, "Acme", "Acme Z1", 3888, 2592, ""},
                    ExifCase{"ShootTimeOfNineCharacters", "2010:05:1", "Acme", "Acme Z1", 3888, 2592, ""},
                    // Only the date part has its colons changed.
                    ExifCase{"ShootTimeOfTenCharacters", "2010:05:17", "Acme", "Acme Z1", 1, 2,
                             "Shoot Time: 2010-05-17|Model: Acme Acme Z1|Image Size: 1x2"},
                    // Make and Model live in the main image's directory: without the EXIF directory there is no EXIF.
                    ExifCase{"MakeAndModelOnly", std::nullopt, "Acme", "Acme Z1", std::nullopt, std::nullopt, kNoExif},
                    // Dimensions are unsigned.
                    ExifCase{"LargestDimensions", "2010:05:17 10:22:33", "Acme", "Acme Z1", 0xFFFFFFFF, 0x7FFFFFFF,
                             "Shoot Time: 2010-05-17 10:22:33|Model: Acme Acme Z1|Image Size: 4294967295x2147483647"},
                    // EXIF values are text, never formats.
                    ExifCase{"FormatCharacters", "2010:05:17 %s%n", "%s%n", "%d%@", 1, 2,
                             "Shoot Time: 2010-05-17 %s%n|Model: %s%n %d%@|Image Size: 1x2"}),
    [](const testing::TestParamInfo<ExifCase>& info) { return std::string(info.param.name); });

TEST(JpegProperty, ACarvedFileWithJunkAfterThePictureIsDescribedByItsHeader) {
    scratchDir dir;
    const fs::path carved = dir / "File0001.JPG";
    std::string bytes = readFile(kJpg / "ia-Canon_40D.jpg");
    std::mt19937 random(7);
    for (int i = 0; i < 3 << 20; ++i) bytes.push_back(static_cast<char>(random()));
    writeFile(carved, bytes);
    EXPECT_EQ(jpegProperty(carved), jpegProperty(kJpg / "ia-Canon_40D.jpg"));
    EXPECT_EQ(jpegProperty(carved).rfind("Shoot Time: 2008-05-30", 0), 0u);
}

TEST(JpegProperty, WhatIsNoReadableJpegIsCorrupted) {
    scratchDir dir;
    std::mt19937 random(11);
    std::string noise;
    for (int i = 0; i < 4096; ++i) noise.push_back(static_cast<char>(random()));
    writeFile(dir / "noise.JPG", noise);
    writeFile(dir / "empty.JPG", "");
    writeFile(dir / "soi-only.JPG", "\xFF\xD8");
    std::string brokenChain = readFile(kJpg / "ia-Canon_40D.jpg");
    brokenChain[2 + 2 + 16] = 0x00;  // where the segment after the first one should begin
    writeFile(dir / "broken-chain.JPG", brokenChain);

    for (const char* name : {"noise.JPG", "empty.JPG", "soi-only.JPG", "broken-chain.JPG", "missing.JPG"}) {
        EXPECT_EQ(jpegProperty(dir / name), kCorrupted) << name;
    }
}

// Long chains of segments the reader does not need (extended XMP of many megabytes) are
// passed over, not read, and do not make a good photo "corrupted".
TEST(JpegProperty, SegmentsNotNeededArePassedOverHoweverLong) {
    scratchDir dir;
    std::string bytes = "\xFF\xD8";
    const std::string segment = "\xFF\xE5\xFF\xFF" + std::string(65533, 'x');
    for (int i = 0; i < 200; ++i) bytes += segment;  // 12.5 MiB before the EXIF segment
    const std::string canon = readFile(kJpg / "ia-Canon_40D.jpg");
    bytes += canon.substr(2);
    writeFile(dir / "File0001.JPG", bytes);
    EXPECT_EQ(jpegProperty(dir / "File0001.JPG"), jpegProperty(kJpg / "ia-Canon_40D.jpg"));
    EXPECT_EQ(jpegProperty(dir / "File0001.JPG").rfind("Shoot Time: 2008-05-30", 0), 0u);
}

// "corrupted JPG image" is for an image that cannot be read; a readable image whose EXIF block
// is damaged has "no EXIF metadata".
TEST(JpegProperty, AReadableImageWithDamagedExifHasNoExifMetadata) {
    scratchDir dir;
    const std::string canon = readFile(kJpg / "ia-Canon_40D.jpg");
    const std::size_t tiff = canon.find(std::string("Exif\0\0", 6)) + 6;
    ASSERT_NE(tiff, std::string::npos + 6);
    std::string badOrder = canon;
    badOrder.replace(tiff, 2, "XY");  // no byte-order mark
    std::string badOffset = canon;
    badOffset.replace(tiff + 4, 4, std::string("\x7F\xFF\xFF\xF0", 4));  // first directory far outside
    for (const auto& [name, bytes] : {std::pair{"order.JPG", badOrder}, std::pair{"offset.JPG", badOffset}}) {
        writeFile(dir / name, bytes);
        EXPECT_EQ(jpegProperty(dir / name), kNoExif) << name;
    }
    // No frame header before the scan: the image cannot be read.
    std::string noFrame = canon;
    const std::size_t frame = noFrame.rfind("\xFF\xC0");  // the first one is the EXIF thumbnail's
    ASSERT_NE(frame, std::string::npos);
    noFrame[frame + 1] = '\xE7';  // the frame header becomes an APP7 segment of the same length
    writeFile(dir / "noframe.JPG", noFrame);
    EXPECT_EQ(jpegProperty(dir / "noframe.JPG"), kCorrupted);
}

// Where a JPEG's segments lie: the offset of each marker and, past the start of scan's own
// header, the first byte of the picture data.
struct JpegLayout {
    std::size_t exifPayload = 0, exifEnd = 0;  // after the "Exif" signature; the segment's end
    std::size_t app2Payload = 0, app2End = 0;  // the ICC profile segment after it
    std::size_t scanData = 0;                  // where the start of scan's header ends
};

JpegLayout layoutOf(const std::string& jpeg) {
    JpegLayout layout;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        const unsigned char marker = static_cast<unsigned char>(jpeg[at + 1]);
        const std::size_t length =
            static_cast<unsigned char>(jpeg[at + 2]) * 256u + static_cast<unsigned char>(jpeg[at + 3]);
        const std::size_t end = at + 2 + length;
        if (marker == 0xE1 && layout.exifEnd == 0) layout = {at + 4 + 6, end, 0, 0, 0};
        if (marker == 0xE2 && layout.app2End == 0) layout.app2Payload = at + 4, layout.app2End = end;
        if (marker == 0xDA) {
            layout.scanData = end;
            break;
        }
        at = end;
    }
    return layout;
}

// Damage has the verdict it should have: an image that cannot be walked to its picture data
// is corrupted; damaged metadata is never more than missing or unreadable metadata; a
// segment that the summary does not need changes nothing. And nothing throws.
TEST(JpegProperty, EachDamageGetsTheVerdictItShould) {
    scratchDir dir;
    const fs::path file = dir / "File0001.JPG";
    const std::string original = readFile(kJpg / "ia-Canon_40D.jpg");
    const std::string summary = "Shoot Time: 2008-05-30 15:56:01|Model: Canon Canon EOS 40D|Image Size: 100x68";
    const JpegLayout layout = layoutOf(original);
    ASSERT_GT(layout.exifPayload, 0u);
    ASSERT_GT(layout.app2Payload, layout.exifEnd);
    ASSERT_GT(layout.scanData, layout.app2End);
    auto propertyOf = [&](const std::string& bytes) {
        writeFile(file, bytes);
        std::string property;
        EXPECT_NO_THROW(property = jpegProperty(file));
        return property;
    };

    // Cut short: up to the start of scan's header the image cannot be read; from there on
    // the metadata before it is whole.
    for (std::size_t length = 0; length < original.size(); length += 53)
        EXPECT_EQ(propertyOf(original.substr(0, length)), length < layout.scanData ? kCorrupted : summary)
            << "cut at " << length;
    EXPECT_EQ(propertyOf(original.substr(0, layout.scanData - 1)), kCorrupted);
    EXPECT_EQ(propertyOf(original.substr(0, layout.scanData)), summary);

    std::string noStart = original;
    noStart[1] = '\x00';
    EXPECT_EQ(propertyOf(noStart), kCorrupted) << "no start of image";
    std::string pastTheEnd = original;
    pastTheEnd[layout.app2Payload - 2] = pastTheEnd[layout.app2Payload - 1] = '\xFF';
    EXPECT_EQ(propertyOf(pastTheEnd), kCorrupted) << "a segment that runs past the end of the file";
    std::string notExif = original;
    notExif[layout.exifPayload - 3] = 'g';
    EXPECT_EQ(propertyOf(notExif), kNoExif) << "an APP1 segment that is not EXIF";

    std::mt19937 random(2024);
    auto damaged = [&](std::size_t from, std::size_t to) {
        std::string bytes = original;
        const int flips = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < flips; ++i) bytes[from + random() % (to - from)] = static_cast<char>(random());
        return bytes;
    };
    for (int round = 0; round < 200; ++round) {
        // The ICC profile is passed over unread.
        EXPECT_EQ(propertyOf(damaged(layout.app2Payload, layout.app2End)), summary) << "profile, round " << round;
        // Damaged EXIF leaves the image readable: a summary, none, or no EXIF metadata.
        const std::string property = propertyOf(damaged(layout.exifPayload, layout.exifEnd));
        EXPECT_TRUE(property.empty() || property == kNoExif || property.rfind("Shoot Time: ", 0) == 0)
            << "EXIF, round " << round << ": " << property;
    }
}

TEST(FinishFoundFile, BuildsTheRecordOfACarvedFile) {
    const fs::path fixtures(KELVARION_FIXTURES_DIR);
    struct Case {
        fs::path file;
        int number;
        std::string ext;
        std::string filesize;
        std::string property;
    } cases[] = {
        {kJpg / "ia-Canon_40D.jpg", 1, "JPG", "7 kB",
         "Shoot Time: 2008-05-30 15:56:01|Model: Canon Canon EOS 40D|Image Size: 100x68"},
        {kJpg / "ia-Canon_40D.jpg", 2, "jpg", "7 kB", ""},  // only "JPG" is examined
        {fixtures / "tif" / "ia-Arbitro_MM_lzw.tif", 12, "TIF", "6 kB", ""},
        {fixtures / "mov" / "ff-h264_aac_640x480_4s.mov", 10000, "MOV", "78 kB", ""},
        {fixtures / "jpg" / "File0003.JPG", 3, "JPG", "1 kB", kCorrupted},  // never created
    };
    for (const Case& c : cases) {
        const FoundFileRecord record = finishFoundFile(c.file, c.number, c.ext);
        EXPECT_EQ(record.number, c.number);
        EXPECT_EQ(record.filename, c.file.filename().string());
        EXPECT_EQ(record.filesize, c.filesize) << c.file;
        EXPECT_EQ(record.property, c.property) << c.file;
        EXPECT_EQ(record.extension, c.ext);
        EXPECT_EQ(record.recover, 1);
    }
}

TEST(FinishFoundFile, FirstBytesFromMemoryGiveTheRecordThatTheFileGives) {
    // The scan hands over the first bytes that it wrote; however many they are, the rest is
    // read from the file. Bytes past the size written (a write that failed part-way) are not
    // the file's.
    scratchDir dir;
    for (const auto& entry : fs::directory_iterator(kJpg)) {
        const fs::path& file = entry.path();
        const std::string bytes = readFile(file);
        const FoundFileRecord fromFile = finishFoundFile(file, 4, "JPG");
        for (const std::size_t length :
             {std::size_t{0}, std::size_t{1}, std::size_t{600}, bytes.size() / 2, bytes.size()}) {
            const CarvedFile carved{file, 4, "JPG", bytes.size(),
                                    std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + length)};
            EXPECT_EQ(finishFoundFile(carved), fromFile) << file << " with " << length << " bytes from memory";
        }
        const fs::path cut = dir / file.filename();
        writeFile(cut, bytes.substr(0, bytes.size() / 2));
        const CarvedFile carved{cut, 4, "JPG", bytes.size() / 2, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
        EXPECT_EQ(finishFoundFile(carved), finishFoundFile(cut, 4, "JPG")) << cut;
    }
}

TEST(FoundFileRecordValue, GivesEachKeysValueAsText) {
    FoundFileRecord record;
    record.number = 12;
    record.filename = "File0012.MOV";
    record.filesize = "150 kB";
    record.property = "";
    record.extension = "MOV";
    record.recover = 0;
    EXPECT_EQ(record.value("number"), "12");
    EXPECT_EQ(record.value("filename"), "File0012.MOV");
    EXPECT_EQ(record.value("filesize"), "150 kB");
    EXPECT_EQ(record.value("property"), "");
    EXPECT_EQ(record.value("extension"), "MOV");
    EXPECT_EQ(record.value("recover"), "0");
    EXPECT_EQ(record.value("Number"), std::nullopt);
    EXPECT_EQ(record.value(""), std::nullopt);
}

}  // namespace
