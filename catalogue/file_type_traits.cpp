/*
 * Keeps one constant table of file type properties and answers lookups from it. Rows are filled by
 * position, so their values must follow the member order of FileTypeTraits, and a row that stops
 * early takes the defaults for the rest: CR2 ends after its end rule and so has no preview and no
 * EXIF summary. traitsOf searches the table by name and falls back to kUnknownType, while
 * databaseCategory works from the kind alone.
 */
#include "catalogue/file_type_traits.h"

#include <algorithm>

namespace {

using enum TypeKind;
using enum EndRule;
// Named one by one, since a third using enum would bring in a second none beside EndRule's; a bare
// none in the table is the end rule.
constexpr PreviewWay picture = PreviewWay::picture, heifPicture = PreviewWay::heifPicture,
                     clipFrame = PreviewWay::clipFrame, durationOnly = PreviewWay::durationOnly;
// Lets a row say exif instead of a bare true in that column.
constexpr bool exif = true;

// NEF, ARW and DNG begin like a TIFF and are carved as TIF; CR2, ORF and RW2 are TIFF inside.
// A multi-picture file (MPO) is carved as the JPEG it begins with.
// One row a line, its columns aligned.
// clang-format off
constexpr FileTypeTraits kTable[] = {
    // name  kind      ceiling           end       preview       EXIF   other names on a card
    {"JPG",  photo,    kPhotoCeiling,    jpeg,     picture,      exif,  {"JPEG", "JPE", "MPO"}},
    {"CR2",  rawPhoto, kRawPhotoCeiling, tiff},
    {"ORF",  rawPhoto, kRawPhotoCeiling, tiff},
    {"RW2",  rawPhoto, kRawPhotoCeiling, tiff},
    {"RAF",  rawPhoto, kRawPhotoCeiling, raf},
    {"CR3",  rawPhoto, kRawPhotoCeiling, isoMedia},
    {"TIF",  photo,    kPhotoCeiling,    tiff,     picture,      false, {"TIFF", "NEF", "ARW", "DNG"}},
    {"PNG",  photo,    kPhotoCeiling,    png,      picture},
    {"GIF",  photo,    kPhotoCeiling,    gif,      picture},
    {"HEIC", photo,    kPhotoCeiling,    isoMedia, heifPicture,  false, {"HEIF", "HIF"}},
    {"HEIF", photo,    kPhotoCeiling,    isoMedia, heifPicture},
    {"AVIF", photo,    kPhotoCeiling,    isoMedia, heifPicture},
    {"WEBP", photo,    kPhotoCeiling,    riff,     picture},
    {"AVI",  clip,     kClipCeiling,     riff,     clipFrame},
    {"MOV",  clip,     kClipCeiling,     isoMedia, clipFrame,    false, {"QT"}},
    {"MP4",  clip,     kClipCeiling,     isoMedia, clipFrame,    false, {"M4V"}},
    {"M4V",  clip,     kClipCeiling,     isoMedia, clipFrame},
    {"3GP",  clip,     kClipCeiling,     isoMedia, clipFrame,    false, {"3GPP"}},
    {"MKV",  clip,     kClipCeiling,     matroska, clipFrame,    false, {"WEBM"}},
    {"MPG",  clip,     kClipCeiling,     none,     clipFrame,    false, {"MPEG"}},
    {"WAV",  sound,    kClipCeiling,     riff,     durationOnly},
    {"MP3",  sound,    kClipCeiling,     mp3,      durationOnly},
    {"M4A",  sound,    kClipCeiling,     isoMedia, durationOnly},
    {"FLAC", sound,    kClipCeiling,     flac,     durationOnly},
    {"OGG",  sound,    kClipCeiling,     ogg,      durationOnly},
    {"AIFF", sound,    kClipCeiling,     iff,      durationOnly, false, {"AIF", "AIFC"}},
    {"AMR",  sound,    kClipCeiling,     none,     durationOnly},
};
// clang-format on

}  // namespace

std::span<const FileTypeTraits> fileTypeTraits() { return kTable; }

// Compares only the name column, exactly: "JPG" finds its row, but "jpg" and the card name "JPEG"
// both get kUnknownType.
const FileTypeTraits& traitsOf(std::string_view name) {
    const auto* found = std::find_if(std::begin(kTable), std::end(kTable),
                                     [name](const FileTypeTraits& row) { return row.name == name; });
    // Either result has static storage, so callers may keep the reference.
    return found == std::end(kTable) ? kUnknownType : *found;
}

int databaseCategory(TypeKind kind) {
    // With no default label, compilers that check enum switches can warn when a new TypeKind is
    // not handled here.
    switch (kind) {
        case photo:
        case rawPhoto: return 1;
        case clip: return 2;
        case sound: return 3;
        case other: break;
    }
    return 0;
}
