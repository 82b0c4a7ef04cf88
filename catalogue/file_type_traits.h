#pragma once
// What the program knows about each file type of the signature database, in one table: its
// kind, how large a carved file of it may grow, the structure that tells where it ends, how the
// preview shows it, whether its finishing reads EXIF and the other names a file of it goes by on
// a card. Every part of the program that treats types differently asks this table; a type it
// does not name (from a database of one's own) has the traits of kUnknownType.
//
// A column is a member of FileTypeTraits with a default; rows that need another value set it.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

enum class TypeKind { photo, rawPhoto, clip, sound, other };

// The structure that a type's end is told by; the scan's end rules follow them (scan/ends/).
// riff: RIFF chunks (little-endian sizes); iff: the same chunks in an IFF "FORM" (big-endian).
enum class EndRule { none, jpeg, riff, iff, isoMedia, tiff, raf, png, gif, flac, ogg, matroska, mp3 };

// How the preview shows a file of the type.
enum class PreviewWay {
    none,          // the first placeholder
    picture,       // the picture, decoded by the image plugins
    heifPicture,   // the picture, decoded by libheif
    clipFrame,     // a frame from about one second in, with the duration, decoded by FFmpeg
    durationOnly,  // the first placeholder with the duration, read by FFmpeg
};

// The decoder that the preview helper chooses for a file by its first bytes.
enum class PreviewDecoder { none, imagePlugins, libheif, ffmpeg };

constexpr PreviewDecoder decoderOf(PreviewWay way) {
    switch (way) {
        case PreviewWay::picture: return PreviewDecoder::imagePlugins;
        case PreviewWay::heifPicture: return PreviewDecoder::libheif;
        case PreviewWay::clipFrame:
        case PreviewWay::durationOnly: return PreviewDecoder::ffmpeg;
        case PreviewWay::none: break;
    }
    return PreviewDecoder::none;
}

// A photo's picture is decoded from the whole file; a clip is only read in part.
constexpr bool showsPicture(PreviewWay way) { return way == PreviewWay::picture || way == PreviewWay::heifPicture; }

// The most bytes a carved file may hold when no end is found.
constexpr std::uint64_t kPhotoCeiling = std::uint64_t{64} << 20;
constexpr std::uint64_t kRawPhotoCeiling = std::uint64_t{256} << 20;
constexpr std::uint64_t kClipCeiling = std::uint64_t{4} << 30;

struct FileTypeTraits {
    std::string_view name;  // the database's extension, exactly (case-sensitive)
    TypeKind kind = TypeKind::other;
    std::uint64_t ceiling = kClipCeiling;
    EndRule end = EndRule::none;
    PreviewWay preview = PreviewWay::none;
    bool exifSummary = false;  // the finishing reads its EXIF summary (and its first bytes for it)
    // Other extensions that a file of this type has on a card's file system, in upper case.
    std::array<std::string_view, 4> cardNames{};
};

// A type the table does not name: no end rule, no preview, the largest ceiling.
inline constexpr FileTypeTraits kUnknownType{};

// Every type of the shipped database, in its order.
std::span<const FileTypeTraits> fileTypeTraits();

// The row of this type, or kUnknownType.
const FileTypeTraits& traitsOf(std::string_view name);

// The database's category of a kind (1 photos, 2 video, 3 audio clips), 0 for other.
int databaseCategory(TypeKind kind);
