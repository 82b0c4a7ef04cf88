// Files that real encoders write and that once started no file or ended in the wrong place,
// through the real carver: a little-endian multi-picture JPEG, an AIFF and an AIFF-C, MP4s of
// brands with no row of their own, an AVIF and an MP3 without an ID3 tag. Each is made here by
// its encoder, laid on a card with foreign data behind it, and must come back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "carver_run.h"
#include "support/card_image.h"

namespace fs = std::filesystem;
using namespace testSupport;

namespace {

bool haveTool(const std::string& tool, const std::string& versionFlag) {
    return runTool({tool, versionFlag}).has_value();
}

// Runs an encoder that writes `out`; its bytes, or nothing when it failed.
Bytes encoded(const std::vector<std::string>& argv, const fs::path& out) {
    if (!runTool(argv) || !fs::exists(out)) return {};
    return readFile(out);
}

Bytes ffmpegMade(const fs::path& out, const std::vector<std::string>& options) {
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(out.string());
    return encoded(argv, out);
}

void put16(Bytes& bytes, std::uint16_t v) {
    bytes.push_back(char(v & 0xFF));
    bytes.push_back(char(v >> 8));
}
void put32(Bytes& bytes, std::uint32_t v) {
    put16(bytes, std::uint16_t(v & 0xFFFF));
    put16(bytes, std::uint16_t(v >> 16));
}

// Two JPEGs as one multi-picture file, as a camera of little-endian byte order writes it: the
// first with an APP2 "MPF" index after its APP1, listing itself and the second, which follows.
Bytes littleEndianMultiPicture(const Bytes& first, const Bytes& second) {
    const std::size_t segmentEnd = 4 + ((std::size_t(std::uint8_t(first[4])) << 8) | std::uint8_t(first[5]));
    // The length field, "MPF\0", the TIFF header, a directory of three entries, both records.
    constexpr std::uint32_t kIndexLength = 2 + 4 + 8 + 2 + 3 * 12 + 4 + 2 * 16;
    const std::uint32_t firstSize = std::uint32_t(first.size()) + 2 + kIndexLength;
    const std::uint32_t tiffAt = std::uint32_t(segmentEnd) + 2 + 2 + 4;  // marker, length, "MPF\0"
    Bytes index{'\xFF', '\xE2', char(kIndexLength >> 8), char(kIndexLength & 0xFF), 'M', 'P', 'F', '\0', 'I', 'I',
                '*',    '\0'};
    put32(index, 8);  // the directory right after the header
    put16(index, 3);
    put16(index, 0xB000), put16(index, 7), put32(index, 4), index.insert(index.end(), {'0', '1', '0', '0'});
    put16(index, 0xB001), put16(index, 4), put32(index, 1), put32(index, 2);
    put16(index, 0xB002), put16(index, 7), put32(index, 32), put32(index, 8 + 2 + 3 * 12 + 4);
    put32(index, 0);  // no next directory
    put32(index, 0x20020002), put32(index, firstSize), put32(index, 0), put32(index, 0);
    put32(index, 0x00020002), put32(index, std::uint32_t(second.size())), put32(index, firstSize - tiffAt),
        put32(index, 0);
    EXPECT_EQ(index.size(), 2 + kIndexLength);
    Bytes mpo(first.begin(), first.begin() + std::ptrdiff_t(segmentEnd));
    mpo.insert(mpo.end(), index.begin(), index.end());
    mpo.insert(mpo.end(), first.begin() + std::ptrdiff_t(segmentEnd), first.end());
    mpo.insert(mpo.end(), second.begin(), second.end());
    return mpo;
}

}  // namespace

TEST(CarveNewTypes, EachFileStartsAndEndsByteExact) {
    if (!haveTool("ffmpeg", "-version")) GTEST_SKIP() << "ffmpeg is missing (scripts/install-deps.sh installs it)";
    ScratchFolder scratch;
    const std::vector<std::string> sine{"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ar", "44100"};
    const std::vector<std::string> clip{"-f",   "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=2",
                                        "-c:v", "mpeg4", "-f", "mp4"};
    auto with = [](std::vector<std::string> options, const std::vector<std::string>& more) {
        options.insert(options.end(), more.begin(), more.end());
        return options;
    };
    std::map<std::string, Bytes> made{
        {"AIFF", ffmpegMade(scratch / "a.aiff", with(sine, {"-c:a", "pcm_s16be"}))},
        {"AIFF-C", ffmpegMade(scratch / "a.aifc", with(sine, {"-c:a", "pcm_s16le", "-f", "aiff"}))},
        {"MP4 iso5", ffmpegMade(scratch / "iso5.mp4", with(clip, {"-brand", "iso5"}))},
        {"MP4 MSNV", ffmpegMade(scratch / "msnv.mp4", with(clip, {"-brand", "MSNV"}))},
        {"MP4 of an unknown brand", ffmpegMade(scratch / "kvrn.mp4", with(clip, {"-brand", "kvrn"}))},
        // 192 kbit/s: the second frame's header lies beyond the header sector.
        {"MP3 without a tag", ffmpegMade(scratch / "a.mp3", with(sine, {"-c:a", "libmp3lame", "-b:a", "192k",
                                                                        "-id3v2_version", "0", "-write_xing", "0"}))},
        {"MPO, little-endian",
         littleEndianMultiPicture(fixture("jpg/ia-Canon_40D.jpg"), fixture("jpg/ia-Fujifilm_FinePix_E500.jpg"))},
    };
    if (!haveTool("heif-enc", "--list-encoders"))
        GTEST_SKIP() << "heif-enc is missing (scripts/install-deps.sh installs it)";
    const fs::path avif = scratch / "a.avif";  // libheif's encoder with libaom's AV1
    made["AVIF"] = encoded({"heif-enc", "-q", "50", "-A", "-p", "speed=8", "-o", avif.string(),
                            (fs::path(KELVARION_FIXTURES_DIR) / "jpg/ia-Canon_40D.jpg").string()},
                           avif);
    for (const auto& [what, bytes] : made) ASSERT_GT(bytes.size(), 1024u) << what << ": the encoder failed";
    ASSERT_TRUE(std::string(made["MP4 iso5"].data() + 4, 8) == "ftypiso5");
    ASSERT_TRUE(std::string(made["AIFF-C"].data() + 8, 4) == "AIFC");
    ASSERT_TRUE(made["MP3 without a tag"][0] == '\xFF');

    // Each file with foreign data behind it, and the next file a few sectors on.
    std::vector<Placement> placed;
    std::uint64_t sector = 16;
    for (const auto& [what, bytes] : made) {
        placed.push_back({bytes, sector});
        sector += (bytes.size() + kSectorBytes - 1) / kSectorBytes + 7;
    }
    const fs::path image = scratch / "card.img";
    writeCard(image, sector + 64, placed);
    const fs::path outdir = scratch / "out";
    const CarverResult run = runCarver({"--types", "JPG,MP4,AVIF,MP3,AIFF", image.string(), outdir.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<Bytes> carved;
    for (const auto& entry : fs::directory_iterator(outdir)) carved.push_back(readFile(entry.path()));
    for (const auto& [what, bytes] : made) {
        EXPECT_TRUE(std::find(carved.begin(), carved.end(), bytes) != carved.end())
            << what << " is not among the carved files byte for byte";
    }
    EXPECT_EQ(carved.size(), made.size()) << "no file more, none in two pieces";
}
