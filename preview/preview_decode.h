#pragma once
// What the preview helper does with one request: tells the file's kind from its first
// bytes (never from its name) and decodes it with the library for that kind, within
// limits that a damaged or hostile file cannot talk past.
#include <QImage>
#include <QSize>

#include <cstdint>

#include "results/preview_protocol.h"

namespace preview {

using results::kPreviewPixelLimit;
// A HEIF file is read into memory whole, up to this size.
constexpr std::int64_t kMaxHeifBytes = 96ll << 20;

// Sets the decoders' own limits; once at the start of the program.
void initialiseDecoders();

// Previews the file open at fd (read from offset 0, never written) to fit the box of the
// request. Photos through the image plugins (JPEG, PNG, GIF, TIFF, WebP) and libheif
// (HEIC/HEIF); clips through FFmpeg: a frame from about one second in and the duration,
// or only the duration for an audio clip.
results::PreviewAnswer previewOf(int fd, const results::PreviewRequest& request);

// The size that a picture of `size` is decoded at: fitted into the box, never enlarged.
QSize fittedSize(QSize size, const results::PreviewRequest& request);
// The answer that carries the picture, scaled down to the box if it is larger.
results::PreviewAnswer pictureAnswer(const QImage& picture, const results::PreviewRequest& request,
                                     std::int64_t durationMs = -1);

// The parts, for previewOf.
results::PreviewAnswer photoPreview(int fd, const results::PreviewRequest& request);
results::PreviewAnswer heifPreview(int fd, const results::PreviewRequest& request);
results::PreviewAnswer clipPreview(int fd, const results::PreviewRequest& request);

}  // namespace preview
