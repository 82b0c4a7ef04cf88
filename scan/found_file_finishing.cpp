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

#include "catalogue/file_type_traits.h"
#include "scan/ends/file_end.h"
#include "scan/ends/file_end_jpeg.h"
#include "scan/ends/file_end_tiff.h"

namespace {

constexpr const char* kCorrupted = "corrupted JPG image";
constexpr const char* kNoExif = "no EXIF metadata";

// A photo's header segments may chain far; the walk passes over those it does not need
// without reading them, up to the most a photo may hold.
constexpr std::uint64_t kWalkLimit = kPhotoCeiling;

constexpr unsigned char kMarker = 0xFF;
constexpr unsigned char kStartOfImage = 0xD8;

// Walks the segments of a JPEG with the carver's own JPEG walker, up to its start of scan, and
// gives the metadata reader a JPEG of only what it needs: the start of image, the EXIF
// segments and the start of scan. Segments it does not need are passed over, never read.
// Nothing when the image cannot be read (no start of image, a broken segment, no frame
// header, no scan before the file ends).
class headerReader {
public:
    // start: the file's first bytes as far as the caller has them; whole: they are all of it.
    headerReader(const std::filesystem::path& file, std::span<const Exiv2::byte> start, bool whole)
        : file(file), start(start), whole(whole) {}

    std::optional<std::vector<Exiv2::byte>> read() {
        jpegEnd walker(kWalkLimit);
        std::vector<Exiv2::byte> block;
        while (walker.current() == fileEnd::state::following && !walker.scanReached()) {
            if (const std::uint64_t skip = walker.skippable()) {
                walker.passOver(skip);
                continue;
            }
            if (!bytesAt(walker.fedBytes(), kBlock, block) || block.empty()) break;
            walker.feed(block.data(), block.size());
        }
        if (!walker.scanReached()) return std::nullopt;
        std::vector<Exiv2::byte> jpeg{kMarker, kStartOfImage};
        for (const jpegEnd::segmentAt& segment : walker.segments()) {
            if (!bytesAt(segment.offset, static_cast<std::size_t>(segment.length), block) ||
                block.size() != segment.length) {
                return std::nullopt;
            }
            if (segment.marker == 0xDA || isExifSegment(block)) jpeg.insert(jpeg.end(), block.begin(), block.end());
        }
        return jpeg;
    }

private:
    static constexpr std::size_t kBlock = 16384;

    static bool isExifSegment(const std::vector<Exiv2::byte>& segment) {
        static constexpr char kSignature[] = "Exif\0";  // "Exif" and two NULs
        return segment.size() >= 4 + sizeof kSignature &&
               std::memcmp(segment.data() + 4, kSignature, sizeof kSignature) == 0;
    }

    // Up to count bytes at offset: from the bytes given at the start where they hold them,
    // else from the file (opened only then). False when the file cannot be read.
    bool bytesAt(std::uint64_t offset, std::size_t count, std::vector<Exiv2::byte>& out) {
        out.clear();
        if (offset + count <= start.size() || whole) {
            if (offset < start.size()) {
                const std::size_t n = std::min<std::uint64_t>(count, start.size() - offset);
                out.assign(start.begin() + static_cast<std::ptrdiff_t>(offset),
                           start.begin() + static_cast<std::ptrdiff_t>(offset + n));
            }
            return true;
        }
        if (!in.is_open()) in.open(file, std::ios::binary);
        if (!in.is_open()) return false;
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        out.resize(count);
        in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count));
        out.resize(static_cast<std::size_t>(in.gcount()));
        return true;
    }

    const std::filesystem::path& file;
    std::span<const Exiv2::byte> start;
    bool whole;
    std::ifstream in;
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
    return std::any_of(exif.begin(), exif.end(),
                       [](const Exiv2::Exifdatum& datum) { return datum.groupName() == "Photo"; });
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
        // Files are described on several threads at once: the toolkit then registers the XMP
        // namespaces that an EXIF block brings under this lock.
        static std::mutex xmpNamespaces;
        Exiv2::XmpParser::initialize(
            [](void* lock, bool locking) {
                if (locking) {
                    static_cast<std::mutex*>(lock)->lock();
                } else {
                    static_cast<std::mutex*>(lock)->unlock();
                }
            },
            &xmpNamespaces);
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
    std::optional<std::vector<Exiv2::byte>> header;
    try {
        header = headerReader(file, start, whole).read();
    } catch (...) {
        header.reset();
    }
    if (!header) return kCorrupted;
    // The image can be read: from here on only its metadata can be damaged.
    try {
        auto image = Exiv2::ImageFactory::open(header->data(), static_cast<long>(header->size()));
        if (image.get() == nullptr || image->imageType() != Exiv2::ImageType::jpeg) return kNoExif;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        if (!hasExifDirectory(exif)) return kNoExif;
        try {
            return exifSummary(exif);
        } catch (...) {
            return {};  // a value of the summary cannot be read: no summary at all
        }
    } catch (...) {
        return kNoExif;  // the EXIF block is damaged
    }
}

}  // namespace

std::string jpegProperty(const std::filesystem::path& file) { return jpegProperty(file, {}, false); }

std::size_t finishingStartLength(const std::string& ext) {
    // An EXIF segment holds at most 64 KiB; the few header segments around it are small.
    return traitsOf(ext).exifSummary ? std::size_t{96} << 10 : 0;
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
    FileEnding ending = file.ending;
    // The file is closed: its directories can be read back wherever they lie.
    const FileTypeTraits& traits = traitsOf(file.extension);
    if (file.formatEnds && traits.end == EndRule::tiff) {
        const std::uint64_t trimmed = trimTiffFile(file.path.string(), size);
        if (trimmed != size) ending = FileEnding::format;
        size = trimmed;
    }
    FoundFileRecord record;
    record.number = file.number;
    record.filename = file.path.filename().string();
    record.filesize = sizeText(size);
    if (traits.exifSummary) {
        // Only what reached the file counts.
        const std::span<const Exiv2::byte> start(file.start.data(), std::min<std::uint64_t>(file.start.size(), size));
        record.property = jpegProperty(file.path, start, start.size() == size);
    }
    record.extension = file.extension;
    record.recover = 1;
    record.firstSector = file.firstSector;
    record.sizeBytes = size;
    record.ending = ending;
    record.unreadableSectors = file.unreadableSectors;
    return record;
}

FoundFileRecord finishFoundFile(const std::filesystem::path& file, int number, const std::string& ext) {
    return finishFoundFile(CarvedFile{file, number, ext, std::nullopt, {}});
}
