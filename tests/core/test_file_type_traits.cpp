// The table of file types against what it describes: the shipped database (every type has its
// row, of the database's category) and the preview helper, which tells a file's kind by its
// bytes and must choose the decoder the table's preview way names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalogue/file_type_traits.h"
#include "catalogue/formats_controller.h"
#include "preview/preview_sniff.h"
#include "scan/header_matcher.h"

namespace fs = std::filesystem;

namespace {

FormatList shippedFormats() {
    auto reader = formatsController::initWithFile(fs::path(KELVARION_RESOURCES_DIR) / "kelvarion.pnn");
    return reader ? reader->getFormats() : FormatList{};
}

std::string firstBytes(const fs::path& path, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

}  // namespace

TEST(FileTypeTraits, EveryShippedTypeHasItsRowAndEveryRowAType) {
    const FormatList all = shippedFormats();
    ASSERT_FALSE(all.empty()) << "kelvarion.pnn is missing from the bundle's resources";
    std::set<std::string> shipped;
    for (const FormatRecord& r : all) {
        SCOPED_TRACE(r.extension);
        shipped.insert(r.extension);
        const FileTypeTraits& traits = traitsOf(r.extension);
        ASSERT_NE(&traits, &kUnknownType) << "no traits";
        EXPECT_EQ(traits.name, r.extension);
        EXPECT_EQ(databaseCategory(traits.kind), r.category) << "record " << r.id;
    }
    std::set<std::string_view> names;
    for (const FileTypeTraits& row : fileTypeTraits()) {
        SCOPED_TRACE(std::string(row.name));
        EXPECT_TRUE(names.insert(row.name).second) << "two rows";
        EXPECT_TRUE(shipped.count(std::string(row.name))) << "a row for a type the database lacks";
        EXPECT_NE(row.kind, TypeKind::other);
        EXPECT_GE(row.ceiling, kPhotoCeiling);
        // The EXIF summary is read by walking JPEG segments; the preview ways fit their kinds.
        if (row.exifSummary) {
            EXPECT_EQ(row.end, EndRule::jpeg);
        }
        if (showsPicture(row.preview)) {
            EXPECT_EQ(row.kind, TypeKind::photo);
        }
        if (row.preview == PreviewWay::clipFrame) {
            EXPECT_EQ(row.kind, TypeKind::clip);
        }
        if (row.preview == PreviewWay::durationOnly) {
            EXPECT_EQ(row.kind, TypeKind::sound);
        }
    }
    EXPECT_EQ(traitsOf("jpg").name, kUnknownType.name) << "names are exact";
}

// For each previewable type a file of it, found as that type by the shipped database's headers,
// is given by the helper to the decoder the table names.
TEST(FileTypeTraits, PreviewHelperChoosesTheDecoderTheTableNames) {
    const FormatList all = shippedFormats();
    ASSERT_FALSE(all.empty());
    const fs::path fixtures(KELVARION_FIXTURES_DIR);
    const auto file = [&](const std::string& name) { return firstBytes(fixtures / name, 64); };
    // AMR narrow-band: the magic, then frames (here "no data" frames of one byte each).
    const std::string amr = "#!AMR\n" + std::string(58, '\x7C');
    const std::map<std::string, std::string> files{
        {"JPG", file("jpg/ia-Canon_40D.jpg")},
        {"TIF", file("tif/ia-Arbitro_MM_lzw.tif")},
        {"PNG", file("preview/made-canon40d.png")},
        {"GIF", file("preview/made-canon40d.gif")},
        {"WEBP", file("preview/made-canon40d.webp")},
        {"HEIC", file("preview/made-canon40d.heic")},
        {"HEIF", file("preview/made-canon40d-mif1.heif")},
        {"AVIF", file("preview/made-canon40d.avif")},
        {"AVI", file("avi/ff-mjpeg_320x240_3s_noaudio.avi")},
        {"MOV", file("mov/ff-h264_aac_640x480_4s.mov")},
        {"MP4", file("preview/made-testsrc_160x120_2s.mp4")},
        {"M4V", file("preview/made-testsrc_160x120_2s.m4v")},
        {"3GP", file("preview/made-testsrc_176x144_2s.3gp")},
        {"MKV", file("preview/made-testsrc_160x120_2s.mkv")},
        {"MPG", file("preview/made-testsrc_160x120_2s.mpg")},
        {"WAV", file("preview/made-sine_440hz_2s.wav")},
        {"MP3", file("mp3/ff-sine_8khz_1s_id3v23.mp3")},
        {"M4A", file("preview/made-sine_440hz_1s.m4a")},
        {"FLAC", file("flac/ff-sine_8khz_1s.flac")},
        {"OGG", file("ogg/ff-sine_8khz_1s_vorbis.ogg")},
        {"AIFF", file("preview/made-sine_440hz_1s.aiff")},
        {"AMR", amr},
    };
    const headerMatcher matcher(all);
    for (const FileTypeTraits& row : fileTypeTraits()) {
        if (row.preview == PreviewWay::none) continue;
        const std::string type(row.name);
        SCOPED_TRACE(type);
        const auto found = files.find(type);
        ASSERT_NE(found, files.end()) << "no file of this previewable type";
        const std::string& head = found->second;
        ASSERT_GE(head.size(), kHeaderLength);
        const auto* bytes = reinterpret_cast<const unsigned char*>(head.data());
        const int match = matcher.match(bytes);
        ASSERT_GE(match, 0);
        EXPECT_EQ(all[static_cast<std::size_t>(match)].extension, type) << "the file is carved as another type";
        EXPECT_EQ(preview::decoderFor(bytes, head.size()), decoderOf(row.preview));
    }
}
