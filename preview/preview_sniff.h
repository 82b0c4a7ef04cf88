#pragma once
// How the preview helper tells a file's kind: from its first bytes, never from its name. Kept
// apart from the decoders (and free of Qt) so that the table of file types can be checked
// against it.
#include <cstddef>

#include "catalogue/file_type_traits.h"

namespace preview {

// The decoder for a file that begins with these bytes (at least 12 of them): the image
// plugins for JPEG, PNG, GIF, TIFF and WebP, libheif for HEIF images, FFmpeg for
// everything else (it refuses what is no clip).
PreviewDecoder decoderFor(const unsigned char* head, std::size_t size);

}  // namespace preview
