// Photos: the image plugins (JPEG, PNG, GIF, TIFF, WebP) and libheif (HEIC/HEIF, AVIF).
#include <libheif/heif.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QImageReader>

#include <memory>
#include <vector>

#include "preview/preview_decode.h"

namespace preview {

namespace {

PreviewAnswer tooLarge() {
    PreviewAnswer answer;
    answer.status = PreviewStatus::TooLarge;
    return answer;
}

}  // namespace

void initialiseDecoders() {
    // The reader refuses any image whose decoding needs more (in MB): room for a
    // full-size decode at the pixel limit, where the plugin cannot decode reduced.
    QImageReader::setAllocationLimit(static_cast<int>(kPreviewPixelLimit * 4 / (1 << 20)) + 1);
}

PreviewAnswer photoPreview(int fd, const PreviewRequest& request) {
    QFile file;
    if (lseek(fd, 0, SEEK_SET) != 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return {};
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (!size.isValid()) return {};
    if (std::int64_t{size.width()} * size.height() > kPreviewPixelLimit) return tooLarge();
    // The JPEG plugin then decodes at a fraction of the size, the others scale after decoding.
    reader.setScaledSize(fittedSize(size, request));
    return pictureAnswer(reader.read(), request);
}

PreviewAnswer heifPreview(int fd, const PreviewRequest& request) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size <= 0 || st.st_size > kMaxHeifBytes) return {};
    std::vector<unsigned char> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (got <= 0) return {};
        done += static_cast<std::size_t>(got);
    }

    const std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), &heif_context_free);
    if (!context) return {};
    // A side above this is refused before anything is decoded: an overlay's canvas is sized by
    // its own box, not by the size the image declares, so a 100x68 picture of a few KB can ask
    // for gigabytes. 16384 covers every camera's and phone's HEIC, panoramas too.
    heif_context_set_maximum_image_size_limit(context.get(), 16384);
    if (heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr).code !=
        heif_error_Ok)
        return {};
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return {};
    const std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(rawHandle,
                                                                                          &heif_image_handle_release);
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0) return {};
    if (std::int64_t{width} * height > kPreviewPixelLimit) return tooLarge();

    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
        heif_error_Ok)
        return {};
    const std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, &heif_image_release);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int planeWidth = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int planeHeight = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || planeWidth <= 0 || planeHeight <= 0 || stride < planeWidth * 4) return {};
    // A view of libheif's plane; pictureAnswer copies it before the plane is released.
    const QImage view(plane, planeWidth, planeHeight, stride, QImage::Format_RGBA8888);
    return pictureAnswer(view, request);
}

}  // namespace preview
