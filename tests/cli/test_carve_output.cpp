// kelvarion-carve on card images: the carved files follow the positional rule byte for
// byte, and the results come out as tab-separated lines or as one JSON document.
#include <gtest/gtest.h>

#include <cstdio>
#include <exiv2/exiv2.hpp>
#include <nlohmann/json.hpp>

#include "carver_run.h"
#include "support/card_image.h"

namespace fs = std::filesystem;
using namespace testSupport;

namespace {

struct PlacedFixture {
    const char* file;
    std::uint64_t sector;
    const char* extension;
    std::size_t maxBytes = SIZE_MAX;  // a clipped file, to place the next header right after it
};

// Filler before the first header; every default type in both variants where there are
// two (JFIF and Exif JPEG, little- and big-endian TIFF); a one-sector file (two headers in
// adjacent sectors); and a header in the card's last sector.
constexpr std::uint64_t kCardSectors = 1700;
const std::vector<PlacedFixture> kLayout = {
    {"jpg/ia-Canon_40D.jpg", 40, "JPG"},
    {"tif/ia-Picoawards_II_lzw.tif", 70, "TIF"},
    {"tif/ia-Arbitro_MM_lzw.tif", 130, "TIF"},
    {"mov/ff-h264_aac_640x480_4s.mov", 150, "MOV"},
    {"jpg/ia-Reconyx_HC500_Hyperfire.jpg", 310, "JPG", 4 * kSectorBytes},
    {"jpg/ia-Fujifilm_FinePix_E500.jpg", 330, "JPG", kSectorBytes},
    {"avi/ff-mjpeg_320x240_3s_noaudio.avi", 331, "AVI"},
    {"jpg/ia-Kodak_CX7530.jpg", kCardSectors - 1, "JPG", kSectorBytes},
};

std::string carvedName(int number, const std::string& extension) {
    char name[32];
    std::snprintf(name, sizeof name, "File%04d.%s", number, extension.c_str());
    return name;
}

class CarveOutput : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<Placement> files;
        for (const PlacedFixture& placed : kLayout) {
            Bytes content = fixture(placed.file);
            content.resize(std::min(content.size(), placed.maxBytes));
            files.push_back({content, placed.sector});
            headers.push_back(placed.sector);
        }
        writeCard(card, kCardSectors, files);
    }

    ScratchFolder scratch;
    fs::path card = scratch / "card.img";
    fs::path outdir = scratch / "recovered";
    std::vector<std::uint64_t> headers;
};

TEST_F(CarveOutput, CarvedFilesAreTheSectorsFromEachHeaderToTheNext) {
    const CarverResult run = runCarver({"--ends", "positional", card.string(), outdir.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const auto rows = outputRows(run.out);
    ASSERT_EQ(rows.size(), kLayout.size()) << run.out;
    std::set<std::string> expectedNames;
    for (std::size_t i = 0; i < kLayout.size(); ++i) {
        SCOPED_TRACE(kLayout[i].file);
        const std::string name = carvedName(static_cast<int>(i + 1), kLayout[i].extension);
        ASSERT_EQ(rows[i].size(), 11u);
        EXPECT_EQ(rows[i][0], std::to_string(i + 1));
        EXPECT_EQ(rows[i][1], name);
        EXPECT_EQ(rows[i][4], kLayout[i].extension);
        const Bytes cut = positionalCut(card, headers, i);
        EXPECT_EQ(readFile(outdir / name), cut);
        // Beside them: the first sector, the bytes carved, and what ended the file.
        EXPECT_EQ(rows[i][5], std::to_string(kLayout[i].sector));
        EXPECT_EQ(rows[i][6], std::to_string(cut.size()));
        EXPECT_EQ(rows[i][7], i + 1 < kLayout.size() ? "next header" : "device end");
        expectedNames.insert(name);
    }
    // Nothing else: the filler before the first header is written nowhere.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(outdir)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, expectedNames);
    // The EXIF summary of the camera photo comes through.
    EXPECT_EQ(rows[0][3].rfind("Shoot Time: 2008-05-30 15:56:01|", 0), 0u) << rows[0][3];
}

TEST_F(CarveOutput, ChosenTypesAloneStartFiles) {
    // Only TIF headers start files: with positional ends each TIF file runs on over everything
    // up to the next TIF.
    const CarverResult run = runCarver({"--ends", "positional", "--types", "TIF", card.string(), outdir.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto rows = outputRows(run.out);
    ASSERT_EQ(rows.size(), 2u) << run.out;
    const std::vector<std::uint64_t> tifHeaders{kLayout[1].sector, kLayout[2].sector};
    for (std::size_t i = 0; i < tifHeaders.size(); ++i)
        EXPECT_EQ(readFile(outdir / rows[i][1]), positionalCut(card, tifHeaders, i)) << rows[i][1];
}

// A camera photo whose Make holds a tab, a byte that is not UTF-8 and a terminal escape.
void writeHostileMakePhoto(const fs::path& path) {
    writeFile(path, fixture("jpg/ia-Canon_40D.jpg"));
    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    image->exifData()["Exif.Image.Make"] = std::string("Ac\tme\xFF\x1b[2J");
    image->writeMetadata();
}

TEST(CarveJson, IsValidJsonEvenForControlCharactersAndInvalidUtf8InAProperty) {
    ScratchFolder scratch;
    writeHostileMakePhoto(scratch / "photo.jpg");
    const fs::path card = scratch / "card.img";
    constexpr std::uint64_t sectors = 400;
    writeCard(card, sectors, {{readFile(scratch / "photo.jpg"), 8}, {fixture("tif/ia-Arbitro_MM_lzw.tif"), 200}});

    const CarverResult json = runCarver({"--json", card.string(), (scratch / "json").string()});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    nlohmann::json doc;
    ASSERT_NO_THROW(doc = nlohmann::json::parse(json.out)) << json.out;
    ASSERT_EQ(doc["files"].size(), 2u);
    const std::string property = doc["files"][0]["property"];
    EXPECT_NE(property.find("Ac\tme\xEF\xBF\xBD\x1b[2J"), std::string::npos) << property;  // U+FFFD for the 0xFF
    EXPECT_EQ(doc["files"][0]["filename"], "File0001.JPG");
    EXPECT_EQ(doc["files"][1]["extension"], "TIF");
    EXPECT_EQ(doc["files"][0]["first_sector"], 8);
    // The photo ends where it ends, the TIFF at the last byte its directory names.
    EXPECT_EQ(doc["files"][0]["size_bytes"], readFile(scratch / "photo.jpg").size());
    EXPECT_EQ(doc["files"][0]["ended"], "format");
    EXPECT_EQ(doc["files"][1]["first_sector"], 200);
    EXPECT_EQ(doc["files"][1]["size_bytes"], fixture("tif/ia-Arbitro_MM_lzw.tif").size());
    EXPECT_EQ(doc["files"][1]["ended"], "format");
    EXPECT_EQ(doc["sectorsScanned"], sectors);
    EXPECT_EQ(doc["badSectors"], 0);
    EXPECT_EQ(doc["storage"]["blockCount"], sectors);
    EXPECT_EQ(doc["storage"]["blockSize"], "512 bytes");

    // The same record as a line: the tab and the escape are blanks, so the line keeps its
    // eleven fields and the terminal is left alone.
    const CarverResult lines = runCarver({card.string(), (scratch / "lines").string()});
    ASSERT_EQ(lines.exitCode, 0) << lines.err;
    const auto rows = outputRows(lines.out);
    ASSERT_EQ(rows.size(), 2u) << lines.out;
    ASSERT_EQ(rows[0].size(), 11u) << lines.out;
    EXPECT_NE(rows[0][3].find("Ac me\xEF\xBF\xBD [2J"), std::string::npos) << rows[0][3];
}

// Text of the card reaches the terminal as the window shows it: a maker and model with
// bidirectional overrides and isolates, which would make the line read backwards, and bytes
// that are not UTF-8 come out as U+FFFD, in the list and in the JSON document.
TEST(CarveCardText, ReachesTheTerminalNeutralisedAndValid) {
    ScratchFolder scratch;
    writeFile(scratch / "photo.jpg", fixture("jpg/ia-Canon_40D.jpg"));
    {
        auto image = Exiv2::ImageFactory::open((scratch / "photo.jpg").string());
        image->readMetadata();
        image->exifData()["Exif.Image.Make"] = std::string("Ac\u202Eme\xFF");
        image->exifData()["Exif.Image.Model"] = std::string("\u2066x\u2069\u2067y\u2068\xC2\x9B");
        image->writeMetadata();
    }
    const fs::path card = scratch / "card.img";
    writeCard(card, 100, {{readFile(scratch / "photo.jpg"), 8}});
    const std::string r = "\xEF\xBF\xBD";
    const std::string shown = "Model: Ac" + r + "me" + r + " " + r + "x" + r + r + "y" + r;
    const auto hasNoControl = [](const std::string& out) {
        for (const char* control :
             {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069", "\xFF"})
            if (out.find(control) != std::string::npos) return false;
        return true;
    };

    const CarverResult lines = runCarver({card.string(), (scratch / "lines").string()});
    ASSERT_EQ(lines.exitCode, 0) << lines.err;
    const auto rows = outputRows(lines.out);
    ASSERT_EQ(rows.size(), 1u) << lines.out;
    EXPECT_NE(rows[0][3].find(shown + " |"), std::string::npos) << rows[0][3];  // the C1 control a blank
    EXPECT_TRUE(hasNoControl(lines.out)) << lines.out;

    const CarverResult json = runCarver({"--json", card.string(), (scratch / "json").string()});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_TRUE(hasNoControl(json.out)) << json.out;
    nlohmann::json doc;
    ASSERT_NO_THROW(doc = nlohmann::json::parse(json.out)) << json.out;  // which takes valid UTF-8 only
    const std::string property = doc["files"][0]["property"];
    EXPECT_NE(property.find(shown), std::string::npos) << property;
}

}  // namespace
