/*
 * Routes a request by the file's first bytes to the photo, HEIF or clip decoder, and turns a
 * decoded picture into the answer's pixel array. The decoders call back into pictureAnswer, which
 * fits the picture to the box again, so they may hand over one that is still too large. A
 * default-constructed answer stands for failure throughout.
 */
#include "preview/preview_decode.h"

#include <unistd.h>

#include <array>
#include <cstring>

#include "preview/preview_sniff.h"

namespace preview {

QSize fittedSize(QSize size, const PreviewRequest& request) {
    const QSize box(request.width, request.height);
    if (size.width() <= box.width() && size.height() <= box.height()) return size;
    // A very flat picture would lose a side to rounding: 4000x10 in a 100x100 box scales to 100x0,
    // which becomes 100x1.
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
    // Copied row by row, so the image's stride need not match the tightly packed answer.
    for (int y = 0; y < answer.height; ++y)
        std::memcpy(answer.pixels.data() + static_cast<std::size_t>(y) * answer.width, fitted.constScanLine(y),
                    static_cast<std::size_t>(answer.width) * sizeof(std::uint32_t));
    return answer;
}

PreviewAnswer previewOf(int fd, const PreviewRequest& request) {
    std::array<unsigned char, 64> head{};
    const ssize_t got = pread(fd, head.data(), head.size(), 0);
    // decoderFor needs at least 12 bytes; a failed read, -1, ends here too.
    if (got < 12) return {};
    switch (decoderFor(head.data(), static_cast<std::size_t>(got))) {
        case PreviewDecoder::imagePlugins: return photoPreview(fd, request);
        case PreviewDecoder::libheif: return heifPreview(fd, request);
        case PreviewDecoder::ffmpeg: return clipPreview(fd, request);
        case PreviewDecoder::none: break;
    }
    return {};
}

}  // namespace preview
