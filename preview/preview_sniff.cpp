#include "preview/preview_sniff.h"

#include <libheif/heif.h>

#include <string_view>

namespace preview {

PreviewDecoder decoderFor(const unsigned char* head, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(head), size);
    const bool riff = bytes.starts_with("RIFF") && size >= 12;
    if (bytes.starts_with("\xFF\xD8\xFF") || bytes.starts_with("\x89PNG\r\n\x1A\n") || bytes.starts_with("GIF8") ||
        bytes.starts_with(std::string_view("II*\0", 4)) || bytes.starts_with(std::string_view("MM\0*", 4)) ||
        (riff && bytes.substr(8, 4) == "WEBP"))
        return PreviewDecoder::imagePlugins;
    // libheif is sure only of the HEVC brands ("heic", "heix"); a plain HEIF image's "mif1" it
    // calls maybe, though it reads it as well.
    const heif_filetype_result heif = heif_check_filetype(head, static_cast<int>(size));
    if (heif == heif_filetype_yes_supported || heif == heif_filetype_maybe) return PreviewDecoder::libheif;
    return PreviewDecoder::ffmpeg;
}

}  // namespace preview
