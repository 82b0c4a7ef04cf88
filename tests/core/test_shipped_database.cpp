/*
 * Checks the format database that ships with the program against the real matcher. A list of
 * formats, either the whole table or its default types, goes with the first bytes of a file into
 * winner, which gives the extension of the record that takes them. Those bytes come from sample
 * files on disk or are written out in the tests. Other tests look at the records themselves: ids,
 * categories, extensions and headers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalogue/formats_controller.h"
#include "catalogue/scan_type_set.h"
#include "printers.h"
#include "scan/header_matcher.h"

namespace fs = std::filesystem;

namespace {

// A database that cannot be read gives an empty list, so each test asserts that the list is not
// empty before it relies on it; otherwise loops over the records would pass without checking
// anything.
FormatList shippedFormats() {
    auto reader = formatsController::initWithFile(fs::path(KELVARION_RESOURCES_DIR) / "kelvarion.pnn");
    return reader ? reader->getFormats() : FormatList{};
}

using Sector = std::array<std::uint8_t, kHeaderLength>;

// The type that wins a sector when the given types are tried in order, as the scan's header
// matcher tries them; "" for none.
std::string winner(const FormatList& chosen, const Sector& sector) {
    // The match is an index into the same list the matcher was built from, negative when no header
    // fits. The order of the list matters, since an earlier record is tried first.
    const int match = headerMatcher(chosen).match(sector.data());
    return match < 0 ? "" : chosen[static_cast<std::size_t>(match)].extension;
}

// Bytes past the input stay zero and input longer than a header is cut. FF D8 FF E0 therefore
// becomes those four bytes followed by zeros, and a record that asks for other values further on
// does not match.
Sector sectorOf(const std::vector<std::uint8_t>& bytes) {
    Sector s{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), s.size()), s.begin());
    return s;
}

// Goes by the string's length, so zero bytes inside the text are kept.
Sector sectorOf(const std::string& text) { return sectorOf(std::vector<std::uint8_t>(text.begin(), text.end())); }

struct RealFile {
    fs::path path;
    // JPEG and TIFF are shortened to JPG and TIF, the names the database uses.
    std::string type;  // the file's extension in upper case
};

// The real sample files of the repository, each with the type it is meant to be carved as.
std::vector<RealFile> realFiles() {
    std::vector<RealFile> files;
    const fs::path root(KELVARION_FIXTURES_DIR);
    for (const char* dir : {"jpg", "tif", "mov", "avi", "catalogue"}) {
        // A missing folder is passed over here; RealFilesStartTheirOwnType notices when a default
        // type ends up without any sample.
        if (!fs::is_directory(root / dir)) continue;
        for (const auto& entry : fs::directory_iterator(root / dir)) {
            std::string ext = entry.path().extension().string();
            // The extension includes its dot, so fewer than two characters means there is no name
            // after it.
            if (!entry.is_regular_file() || ext.size() < 2) continue;
            ext.erase(0, 1);
            // The parameter is unsigned char because toupper is undefined for negative values
            // other than EOF, which a plain char may hold.
            std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::toupper(c); });
            if (ext == "JPEG") ext = "JPG";
            if (ext == "TIFF") ext = "TIF";
            // Only default types are kept, because each file is also matched against the default
            // set, where another type could not win.
            if (std::find(kDefaultTypeNames.begin(), kDefaultTypeNames.end(), ext) != kDefaultTypeNames.end())
                files.push_back({entry.path(), ext});
        }
    }
    return files;
}

Sector firstBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(kHeaderLength);
    in.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    // A file shorter than a header ends the read early; gcount tells how many bytes did arrive,
    // and sectorOf fills up the rest with zeros.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return sectorOf(bytes);
}

}  // namespace

TEST(ShippedDatabase, HoldsTheDefaultTypes) {
    const FormatList all = shippedFormats();
    ASSERT_FALSE(all.empty()) << "kelvarion.pnn is missing from the bundle's resources";
    for (const std::string& name : kDefaultTypeNames) EXPECT_TRUE(isKnownType(all, name)) << name;
}

TEST(ShippedDatabase, EveryRecordIsWellFormed) {
    const FormatList all = shippedFormats();
    ASSERT_FALSE(all.empty());
    std::set<int> ids;
    std::map<std::array<std::uint8_t, kHeaderLength>, int> headers;
    for (const FormatRecord& r : all) {
        EXPECT_TRUE(ids.insert(r.id).second) << "id " << r.id << " twice";
        EXPECT_GE(r.category, 1) << r.id;
        EXPECT_LE(r.category, 3) << r.id;
        EXPECT_EQ(extensionProblem(r), std::nullopt) << r.id;
        EXPECT_LE(r.extension.size(), kMaxExtensionLength) << r.id;
        // Counts the bytes that a sector must really match; wildcards do not narrow the search.
        // Four are required, or two for the MP3 rows that begin with 0xFF.
        const auto fixed =
            std::count_if(r.header.begin(), r.header.end(), [](std::uint8_t b) { return b != kHeaderWildcard; });
        // MP3's frame rows have only the sync bits: the carver follows the frames before a file
        // starts there.
        EXPECT_GE(fixed, r.extension == "MP3" && r.header[0] == 0xFF ? 2 : 4)
            << "record " << r.id << " has a header too weak to find files by";
        // The key is the whole header, wildcards included. Of two records with equal headers the
        // later one could never win a sector, as the earlier is tried first. emplace keeps the
        // first record, so the message can name both.
        const auto [it, fresh] = headers.emplace(r.header, r.id);
        EXPECT_TRUE(fresh) << "records " << it->second << " and " << r.id << " share one header";
    }
}

// With every type chosen in table order (the file types dialog with all boxes checked) and
// with the default set, each real file is carved as its own type.
TEST(ShippedDatabase, RealFilesStartTheirOwnType) {
    const FormatList all = shippedFormats();
    ASSERT_FALSE(all.empty());
    // The whole table shows that no other type takes the file first; the shorter list shows that
    // the defaults suffice without the other records.
    const FormatList defaults = defaultTypes(all);
    const std::vector<RealFile> files = realFiles();
    std::set<std::string> seen;
    for (const RealFile& f : files) {
        const Sector sector = firstBytes(f.path);
        EXPECT_EQ(winner(all, sector), f.type) << f.path.filename();
        EXPECT_EQ(winner(defaults, sector), f.type) << f.path.filename();
        seen.insert(f.type);
    }
    // Without this, missing sample folders would leave the loop above empty and the test would
    // pass.
    for (const std::string& type : kDefaultTypeNames) EXPECT_TRUE(seen.count(type)) << "no real " << type << " sample";
}

// Headers of the camera formats, built from their published layouts.
TEST(ShippedDatabase, CameraRawsAreToldApartFromTiff) {
    const FormatList all = shippedFormats();
    ASSERT_FALSE(all.empty());
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string type;
    };
    // The first and third rows share their first eight bytes and differ only from byte 8 on, where
    // "CR" decides for CR2. A CR2 record that looked at the TIFF start and offset alone would
    // claim the third row too.
    const std::vector<Case> cases{
        {{'I', 'I', 0x2A, 0, 0x10, 0, 0, 0, 'C', 'R', 2, 0}, "CR2"},
        {{'I', 'I', 0x2A, 0, 0x08, 0, 0, 0, 0x12, 0, 0xFE, 0}, "TIF"},  // a plain TIFF, or NEF/ARW/DNG
        {{'I', 'I', 0x2A, 0, 0x10, 0, 0, 0, 0x12, 0, 0xFE, 0}, "TIF"},  // first IFD at 0x10 but no "CR"
        {{'M', 'M', 0, 0x2A, 0, 0, 0, 0x08}, "TIF"},
        {{'I', 'I', 'R', 'O', 0x08, 0, 0, 0}, "ORF"},
        {{'I', 'I', 'R', 'S', 0x08, 0, 0, 0}, "ORF"},
        {{'I', 'I', 'U', 0, 0x18, 0, 0, 0}, "RW2"},
    };
    for (const Case& c : cases) EXPECT_EQ(winner(all, sectorOf(c.bytes)), c.type) << c.type;
    EXPECT_EQ(winner(all, sectorOf(std::string("FUJIFILMCCD-RAW 0201"))), "RAF");
    // The length is passed because a string built from a plain literal would end at the first zero
    // byte, here at once. The literal is split because a \x escape runs on through hex digits and
    // would swallow the f of "ftyp".
    EXPECT_EQ(winner(all, sectorOf(std::string("\0\0\0\x18"
                                               "ftypcrx \0\0\0\x01",
                                               16))),
              "CR3");
}

// RIFF and ftyp files carry their kind at byte 8, after a start that several formats share, so a
// record that matched the start alone would take its neighbours' files. The unknown brand "abcd"
// falls back to MP4, while an unlisted RIFF kind such as AVIX wins nothing.
TEST(ShippedDatabase, ContainerFormatsAreToldApartByTheirBrand) {
    const FormatList all = shippedFormats();
    ASSERT_FALSE(all.empty());
    struct Case {
        std::string bytes;
        std::string type;
    };
    // An empty type means that no record may start a file there. The two OggS rows differ only in
    // byte 5: 2 gives OGG and 0 gives none. The last row shows that the letters BM with a size
    // behind them are not enough for a match.
    const std::vector<Case> cases{
        {std::string("RIFF\x10\0\0\0"
                     "AVI LIST",
                     16),
         "AVI"},
        {std::string("RIFF\x10\0\0\0"
                     "WAVEfmt ",
                     16),
         "WAV"},
        {std::string("RIFF\x10\0\0\0"
                     "WEBPVP8 ",
                     16),
         "WEBP"},
        {std::string("RIFF\x10\0\0\0"
                     "AVIXLIST",
                     16),
         ""},  // a later chunk of a large AVI
        {std::string("\0\0\0\x14"
                     "ftypqt  ",
                     12),
         "MOV"},
        {std::string("\0\0\0\x20"
                     "ftypisom",
                     12),
         "MP4"},
        {std::string("\0\0\0\x20"
                     "ftypM4A ",
                     12),
         "M4A"},
        {std::string("\0\0\0\x20"
                     "ftypheic",
                     12),
         "HEIC"},
        {std::string("\0\0\0\x20"
                     "ftyp3gp4",
                     12),
         "3GP"},
        {std::string("\0\0\0\x20"
                     "ftypabcd",
                     12),
         "MP4"},  // a brand of no row of its own
        {std::string("\0\0\0\x20"
                     "ftypiso5",
                     12),
         "MP4"},
        {std::string("\0\0\0\x1C"
                     "ftypavif",
                     12),
         "AVIF"},
        {std::string("\0\0\0\x18"
                     "ftypcrx ",
                     12),
         "CR3"},
        {std::string("\0\x01\0\0"
                     "mdat",
                     8),
         ""},  // the media data inside a movie
        {std::string("OggS\0\x02", 6), "OGG"},
        {std::string("OggS\0\x00", 6), ""},  // a later page of the same stream
        {std::string("FORM\0\0\x10\0"
                     "AIFF",
                     12),
         "AIFF"},
        {std::string("ID3\x04\0\0", 6), "MP3"},
        {std::string("\xFF\xFB\x90\x64", 4), "MP3"},
        {std::string("\xFF\xE3\x48\xC0", 4), "MP3"},
        {std::string("\xFF\xD8\xFF\xE0", 4), "JPG"},
        {std::string("BM\x36\0\x0c\0\0\0", 8), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(winner(all, sectorOf(c.bytes)), c.type) << c.type;
}
