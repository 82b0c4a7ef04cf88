#include "scan/found_file_finishing.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

namespace {

constexpr const char* kCorrupted = "corrupted JPG image";
constexpr const char* kNoExif = "no EXIF metadata";

// The header segments of a JPEG (EXIF, ICC chunks, XMP...) come before the scan data. Each
// segment holds at most 64 KiB, but they can chain; a camera file carries well under 1 MiB
// of them. A carved file can be gigabytes of junk, so no more than this is read.
constexpr std::size_t kHeaderSegmentsCap = 8u << 20;

constexpr unsigned char kMarker = 0xFF;
constexpr unsigned char kStartOfImage = 0xD8;
constexpr unsigned char kEndOfImage = 0xD9;
constexpr unsigned char kStartOfScan = 0xDA;
constexpr unsigned char kApp1 = 0xE1;

// Reads the header segments of a JPEG, from its start-of-image marker through the header of
// its start-of-scan segment, and gives the metadata reader a JPEG of only what it needs: the
// start of image, the EXIF segments and the start of scan (other segments, XMP above all,
// would only cost time). Nothing when the file is no JPEG, breaks its marker structure, or
// ends (or passes the cap) before the scan data.
class headerReader {
public:
    // start: the file's first bytes as far as the caller has them; whole: they are all of it.
    headerReader(const std::filesystem::path& file, std::span<const Exiv2::byte> start, bool whole)
        : file(file), bytes(start), whole(whole) {}

    std::optional<std::vector<Exiv2::byte>> read() {
        if (!need(2) || bytes[0] != kMarker || bytes[1] != kStartOfImage) return std::nullopt;
        std::vector<Exiv2::byte> jpeg{kMarker, kStartOfImage};
        std::size_t pos = 2;
        while (true) {
            if (!need(pos + 2) || bytes[pos] != kMarker) return std::nullopt;
            const unsigned char marker = bytes[pos + 1];
            if (marker == kMarker) {  // fill byte before a marker
                ++pos;
                continue;
            }
            if (marker == kEndOfImage || marker == kStartOfImage) return std::nullopt;
            if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length field
                pos += 2;
                continue;
            }
            if (!need(pos + 4)) return std::nullopt;
            const std::size_t length = (std::size_t{bytes[pos + 2]} << 8) | bytes[pos + 3];
            if (length < 2) return std::nullopt;
            const std::size_t end = pos + 2 + length;
            if (!need(end)) return std::nullopt;
            if (marker == kStartOfScan || isExifSegment(pos, length)) {
                jpeg.insert(jpeg.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                            bytes.begin() + static_cast<std::ptrdiff_t>(end));
            }
            if (marker == kStartOfScan) return jpeg;
            pos = end;
        }
    }

private:
    bool isExifSegment(std::size_t pos, std::size_t length) const {
        static constexpr char kSignature[] = "Exif\0";  // "Exif" and two NULs
        return bytes[pos + 1] == kApp1 && length >= 2 + sizeof kSignature &&
               std::memcmp(bytes.data() + pos + 4, kSignature, sizeof kSignature) == 0;
    }

    // Makes the first count bytes of the file available; false past its end or the cap.
    // The file is opened only when the bytes given at the start do not suffice.
    bool need(std::size_t count) {
        if (count > kHeaderSegmentsCap) return false;
        if (bytes.size() >= count) return true;
        if (whole) return false;
        const std::size_t have = bytes.size();
        if (!in.is_open()) {
            in.open(file, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(have));
            fromFile.assign(bytes.begin(), bytes.end());
        }
        // Read ahead in steps so that a chain of small segments costs few reads.
        const std::size_t want = std::min(kHeaderSegmentsCap, std::max(count, have + 65536));
        fromFile.resize(want);
        in.read(reinterpret_cast<char*>(fromFile.data() + have), static_cast<std::streamsize>(want - have));
        fromFile.resize(have + static_cast<std::size_t>(in.gcount()));
        bytes = fromFile;
        return bytes.size() >= count;
    }

    const std::filesystem::path& file;
    std::span<const Exiv2::byte> bytes;  // the file's first bytes: the start given, or fromFile
    bool whole;
    std::ifstream in;
    std::vector<Exiv2::byte> fromFile;
};

const Exiv2::Exifdatum* findTag(const Exiv2::ExifData& exif, const char* key) {
    const auto found = exif.findKey(Exiv2::ExifKey(key));
    return found == exif.end() ? nullptr : &*found;
}

// An ASCII tag's text, up to its first NUL.
std::optional<std::string> textTag(const Exiv2::ExifData& exif, const char* key) {
    const Exiv2::Exifdatum* datum = findTag(exif, key);
    if (datum == nullptr) return std::nullopt;
    std::string text = datum->toString();
    text.resize(std::min(text.size(), text.find('\0')));
    return text;
}

// Cameras pad Make and Model to a fixed length with blanks; the padding is not shown.
std::optional<std::string> paddedTextTag(const Exiv2::ExifData& exif, const char* key) {
    std::optional<std::string> text = textTag(exif, key);
    if (text) text->erase(text->find_last_not_of(' ') + 1);
    return text;
}

// The first value of an unsigned integer tag (some cameras store a count of 2); 0 when missing.
std::uint32_t unsignedTag(const Exiv2::ExifData& exif, const char* key) {
    const Exiv2::Exifdatum* datum = findTag(exif, key);
    if (datum == nullptr || datum->count() == 0) return 0;
    return static_cast<std::uint32_t>(datum->toLong(0));
}

// Whether the EXIF holds its own directory (exiv2's group "Photo"), not only main-image
// tags such as Make and Model.
bool hasExifDirectory(const Exiv2::ExifData& exif) {
    return std::any_of(exif.begin(), exif.end(), [](const Exiv2::Exifdatum& datum) { return datum.groupName() == "Photo"; });
}

// The summary, or the empty text when the shooting time is missing or too short.
std::string exifSummary(const Exiv2::ExifData& exif) {
    std::optional<std::string> shootTime = textTag(exif, "Exif.Photo.DateTimeOriginal");
    if (!shootTime || shootTime->size() < 10) return {};
    for (std::size_t i = 0; i < 10; ++i) {
        if ((*shootTime)[i] == ':') (*shootTime)[i] = '-';
    }
    const std::uint32_t width = unsignedTag(exif, "Exif.Photo.PixelXDimension");
    const std::uint32_t height = unsignedTag(exif, "Exif.Photo.PixelYDimension");
    const std::string make = paddedTextTag(exif, "Exif.Image.Make").value_or("(null)");
    const std::string model = paddedTextTag(exif, "Exif.Image.Model").value_or("(null)");

    char size[64];
    std::snprintf(size, sizeof size, "%" PRIu32 "x%" PRIu32, width, height);
    return "Shoot Time: " + *shootTime + "|Model: " + make + " " + model + "|Image Size: " + size;
}

}  // namespace

void initialiseImageReader() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize();
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

std::string sizeText(std::uint64_t bytes) {
    const double kib = static_cast<double>(bytes / 1024);
    char text[64];
    if (kib < 1) {
        std::snprintf(text, sizeof text, "1 kB");
    } else if (kib < 1024) {
        std::snprintf(text, sizeof text, "%.0f kB", kib);
    } else {
        std::snprintf(text, sizeof text, "%.1f MB", kib / 1024);
    }
    return text;
}

namespace {

std::string jpegProperty(const std::filesystem::path& file, std::span<const Exiv2::byte> start, bool whole) {
    initialiseImageReader();
    try {
        std::optional<std::vector<Exiv2::byte>> header = headerReader(file, start, whole).read();
        if (!header) return kCorrupted;
        auto image = Exiv2::ImageFactory::open(header->data(), static_cast<long>(header->size()));
        if (image.get() == nullptr || image->imageType() != Exiv2::ImageType::jpeg) return kCorrupted;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        if (!hasExifDirectory(exif)) return kNoExif;
        try {
            return exifSummary(exif);
        } catch (...) {
            return {};  // a value of the summary cannot be read: no summary at all
        }
    } catch (...) {
        return kCorrupted;
    }
}

}  // namespace

std::string jpegProperty(const std::filesystem::path& file) { return jpegProperty(file, {}, false); }

std::size_t finishingStartLength(const std::string& ext) {
    // An EXIF segment holds at most 64 KiB; the few header segments around it are small.
    return ext == "JPG" ? std::size_t{96} << 10 : 0;
}

FoundFileRecord finishFoundFile(const CarvedFile& file) {
    std::uint64_t size = 0;
    if (file.size) {
        size = *file.size;
    } else {
        std::error_code failure;
        const std::uintmax_t bytes = std::filesystem::file_size(file.path, failure);
        size = failure ? 0 : bytes;
    }
    FoundFileRecord record;
    record.number = file.number;
    record.filename = file.path.filename().string();
    record.filesize = sizeText(size);
    if (file.extension == "JPG") {
        // Only what reached the file counts.
        const std::span<const Exiv2::byte> start(file.start.data(), std::min<std::uint64_t>(file.start.size(), size));
        record.property = jpegProperty(file.path, start, start.size() == size);
    }
    record.extension = file.extension;
    record.recover = 1;
    record.firstSector = file.firstSector;
    record.sizeBytes = size;
    record.ending = file.ending;
    return record;
}

FoundFileRecord finishFoundFile(const std::filesystem::path& file, int number, const std::string& ext) {
    return finishFoundFile(CarvedFile{file, number, ext, std::nullopt, {}});
}
