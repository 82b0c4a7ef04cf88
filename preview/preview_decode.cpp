#include "preview/preview_decode.h"

#include <libheif/heif.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string_view>

namespace preview {

namespace {

enum class Kind { Photo, Heif, Clip };

Kind kindOf(const unsigned char* head, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(head), size);
    const bool riff = bytes.starts_with("RIFF") && size >= 12;
    if (bytes.starts_with("\xFF\xD8\xFF") || bytes.starts_with("\x89PNG\r\n\x1A\n") || bytes.starts_with("GIF8") ||
        bytes.starts_with(std::string_view("II*\0", 4)) || bytes.starts_with(std::string_view("MM\0*", 4)) ||
        (riff && bytes.substr(8, 4) == "WEBP"))
        return Kind::Photo;
    // libheif is sure only of the HEVC brands ("heic", "heix"); a plain HEIF image's "mif1" it
    // calls maybe, though it reads it as well.
    const heif_filetype_result heif = heif_check_filetype(head, static_cast<int>(size));
    if (heif == heif_filetype_yes_supported || heif == heif_filetype_maybe) return Kind::Heif;
    return Kind::Clip;
}

}  // namespace

QSize fittedSize(QSize size, const PreviewRequest& request) {
    const QSize box(request.width, request.height);
    if (size.width() <= box.width() && size.height() <= box.height()) return size;
    return size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

PreviewAnswer pictureAnswer(const QImage& picture, const PreviewRequest& request, std::int64_t durationMs) {
    if (picture.isNull()) return {};
    QImage fitted = picture;
    const QSize size = fittedSize(picture.size(), request);
    if (size != picture.size()) fitted = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    fitted = fitted.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (fitted.isNull()) return {};
    PreviewAnswer answer;
    answer.status = PreviewStatus::Picture;
    answer.width = fitted.width();
    answer.height = fitted.height();
    answer.durationMs = durationMs;
    answer.pixels.resize(static_cast<std::size_t>(answer.width) * static_cast<std::size_t>(answer.height));
    for (int y = 0; y < answer.height; ++y)
        std::memcpy(answer.pixels.data() + static_cast<std::size_t>(y) * answer.width, fitted.constScanLine(y),
                    static_cast<std::size_t>(answer.width) * sizeof(std::uint32_t));
    return answer;
}

PreviewAnswer previewOf(int fd, const PreviewRequest& request) {
    std::array<unsigned char, 64> head{};
    const ssize_t got = pread(fd, head.data(), head.size(), 0);
    if (got < 12) return {};
    switch (kindOf(head.data(), static_cast<std::size_t>(got))) {
        case Kind::Photo: return photoPreview(fd, request);
        case Kind::Heif: return heifPreview(fd, request);
        case Kind::Clip: return clipPreview(fd, request);
    }
    return {};
}

}  // namespace preview
