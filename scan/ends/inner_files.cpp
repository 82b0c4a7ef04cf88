#include "scan/ends/inner_files.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "scan/ends/file_end_tiff.h"

namespace {

bool startsJpeg(const std::uint8_t* sector, std::size_t count) {
    return count >= 3 && sector[0] == 0xFF && sector[1] == 0xD8 && sector[2] == 0xFF;
}

bool startsPng(const std::uint8_t* sector, std::size_t count) {
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return count >= sizeof kSignature && std::memcmp(sector, kSignature, sizeof kSignature) == 0;
}

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, const std::string& extension) {
    return std::find(names.begin(), names.end(), extension) != names.end();
}

}  // namespace

innerFiles innerFilesOf(const std::string& extension) {
    static constexpr std::array<std::string_view, 7> kClips{"AVI", "MOV", "MP4", "M4V", "3GP", "MKV", "MPG"};
    static constexpr std::array<std::string_view, 3> kSounds{"FLAC", "M4A", "MP3"};
    if (among(kClips, extension)) return innerFiles::motionJpegFrames;
    if (isTiffStructured(extension) || extension == "RAF" || extension == "CR3" || extension == "JPG") {
        return innerFiles::jpegPreviews;
    }
    if (among(kSounds, extension)) return innerFiles::coverPictures;
    return innerFiles::none;
}

bool liesInside(innerFiles kind, const std::uint8_t* sector, std::size_t count) {
    switch (kind) {
        case innerFiles::none:
            return false;
        case innerFiles::motionJpegFrames:
            return startsMotionJpegFrame(sector, count);
        case innerFiles::jpegPreviews:
            return startsJpeg(sector, count);
        case innerFiles::coverPictures:
            return startsJpeg(sector, count) || startsPng(sector, count);
    }
    return false;
}

bool startsMotionJpegFrame(const std::uint8_t* sector, std::size_t count) {
    if (!startsJpeg(sector, count)) return false;
    std::size_t at = 2;
    // The segments before the tables; one that runs past the sector is not looked into.
    while (at + 4 <= count && sector[at] == 0xFF) {
        const std::uint8_t code = sector[at + 1];
        const bool app = code >= 0xE0 && code <= 0xEF;
        if (!app && code != 0xFE) return true;  // the tables: a frame's start
        if (code == 0xE0) {
            const bool named = at + 9 <= count && (std::memcmp(sector + at + 4, "JFIF", 5) == 0 ||
                                                   std::memcmp(sector + at + 4, "AVI1", 4) == 0);
            if (!named) return false;
        } else if (app) {
            return false;  // EXIF, XMP, ICC and the like: a photo's
        }
        at += 2 + ((std::size_t{sector[at + 2]} << 8) | sector[at + 3]);
    }
    return true;
}
