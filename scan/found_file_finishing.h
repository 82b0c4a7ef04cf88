#pragma once
// Describing one carved file: its size text and, for JPG files, the EXIF summary.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scan/found_file_record.h"

// Sets up the image reader (exiv2) once and mutes its own log. Called by every function
// below; call it on the main thread before a scan thread starts to keep it off that thread.
void initialiseImageReader();

// "1 kB" below 1024 bytes, "%.0f kB" of whole kibibytes, "%.1f MB" from 1024 kB on.
std::string sizeText(std::uint64_t bytes);

// The property text of a JPG file:
//  "corrupted JPG image" when the image cannot be read: the carver's JPEG walker finds no
//   start-of-image marker, a broken segment, or no frame header and start of scan before the
//   file ends (segments not needed are passed over unread). The picture itself is not
//   decoded, so a file cut short inside its scan data still counts as readable;
//  "no EXIF metadata" when it holds no EXIF data, or EXIF data that cannot be read;
//  "Shoot Time: %@|Model: %@ %@|Image Size: %dx%d" from DateTimeOriginal (":" turned
//   into "-" in its first 10 characters), Make, Model ("(null)" when missing) and
//   PixelXDimension/PixelYDimension (0 when missing);
//  empty when DateTimeOriginal is missing or shorter than 10 characters.
// Never throws.
std::string jpegProperty(const std::filesystem::path& file);

// A finished carved file as its writer knows it. What the writer still holds in memory
// spares the finishing a measurement and most reads of the file.
struct CarvedFile {
    std::filesystem::path path;
    int number = 0;
    std::string extension;
    std::optional<std::uint64_t> size;  // the bytes written; measured from the file when unknown
    std::vector<std::uint8_t> start;    // the file's first bytes (any number; the rest is read from the file)
    std::uint64_t firstSector = 0;      // where it starts on the device
    FileEnding ending = FileEnding::nextHeader;
    // Carved with format ends: a TIFF-structured file whose directories lay beyond what the
    // scan had read is cut to the extent they name.
    bool formatEnds = false;
    std::uint64_t unreadableSectors = 0;  // zero-filled in it: they could not be read
};

// How many first bytes of a carved file the finishing reads: the header segments of nearly
// every camera JPEG lie within them. 0 for the types that are only measured (whose traits ask
// for no EXIF summary).
std::size_t finishingStartLength(const std::string& ext);

// The record of a finished carved file: number, its name, size text, property (only for a
// type whose traits ask for the EXIF summary), extension, recover 1, and beside them the first sector,
// the size in bytes (after any trim), the ending as carved (format, when trimmed) and the
// unreadable sectors. A missing file measures 0 bytes.
FoundFileRecord finishFoundFile(const CarvedFile& file);
FoundFileRecord finishFoundFile(const std::filesystem::path& file, int number, const std::string& ext);
