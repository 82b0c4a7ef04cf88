#pragma once
// Which files may lie whole inside another file's extent. A clip holds the frames of a
// motion-JPEG stream, a raw photo its JPEG previews, a JPEG its thumbnail and the further images
// of a multi-picture file, a sound its cover picture. A header of any other kind inside a file's
// extent, one that passes its own format's first check, means that the file was stored in
// fragments there: the inner file starts as a file of its own.
#include <cstddef>
#include <cstdint>
#include <string>

enum class innerFiles {
    none,              // a header inside it is always another file's
    motionJpegFrames,  // a JPEG with no APP segment, or only JFIF and AVI1 ones
    jpegPreviews,      // any JPEG
    coverPictures,     // any JPEG or PNG
};

innerFiles innerFilesOf(const std::string& extension);

// Whether the header sector is one that a file holding `kind` may hold as its data.
bool liesInside(innerFiles kind, const std::uint8_t* sector, std::size_t count);

// A motion-JPEG frame's start: SOI, then no APP segment but JFIF or AVI1 ones (comments
// allowed) before the tables. Camera photos carry EXIF, XMP or ICC segments; such a JPEG inside
// a clip is a photo stored between the clip's fragments.
bool startsMotionJpegFrame(const std::uint8_t* sector, std::size_t count);
