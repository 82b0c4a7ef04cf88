/*
 * Judges from a header sector's first bytes whether it may be data of the file around it:
 * liesInside() picks the signature test by kind, and motion-JPEG frames get a further walk over
 * their leading segments.
 */
#include "scan/ends/inner_files.h"

#include <cstring>

namespace {

bool startsJpeg(const std::uint8_t* sector, std::size_t count) {
    return count >= 3 && sector[0] == 0xFF && sector[1] == 0xD8 && sector[2] == 0xFF;
}

bool startsPng(const std::uint8_t* sector, std::size_t count) {
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return count >= sizeof kSignature && std::memcmp(sector, kSignature, sizeof kSignature) == 0;
}

}  // namespace

bool liesInside(InnerFiles kind, const std::uint8_t* sector, std::size_t count) {
    switch (kind) {
        case InnerFiles::none: return false;
        case InnerFiles::motionJpegFrames: return startsMotionJpegFrame(sector, count);
        case InnerFiles::jpegPreviews: return startsJpeg(sector, count);
        case InnerFiles::coverPictures: return startsJpeg(sector, count) || startsPng(sector, count);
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
            // Nine bytes are the marker, the length and JFIF with its NUL; a segment cut off
            // before that counts as unnamed and fails.
            const bool named = at + 9 <= count && (std::memcmp(sector + at + 4, "JFIF", 5) == 0 ||
                                                   std::memcmp(sector + at + 4, "AVI1", 4) == 0);
            if (!named) return false;
        } else if (app) {
            return false;  // EXIF, XMP, ICC and the like: a photo's
        }
        // The stored length counts its own two bytes but not the marker's: a segment at 2 with
        // length 16 leads to 20.
        at += 2 + ((std::size_t{sector[at + 2]} << 8) | sector[at + 3]);
    }
    // Also the answer when allowed segments run past the sector before any table is seen.
    return true;
}
