#pragma once
// What the preview helper does with one request: tells the file's kind from its first
// bytes (never from its name) and decodes it with the library for that kind, within
// limits that a damaged or hostile file cannot talk past.
#include <QImage>
#include <QSize>

#include <cstdint>

#include "results/preview_protocol.h"

namespace preview {

// A HEIF file is read into memory whole, up to this size.
constexpr std::int64_t kMaxHeifBytes = 96ll << 20;

// Sets the decoders' own limits; once at the start of the program.
void initialiseDecoders();

// Previews the file open at fd (read from offset 0, never written) to fit the box of the
// request. Photos through the image plugins (JPEG, PNG, GIF, TIFF, WebP) and libheif
// (HEIC/HEIF, AVIF); clips through FFmpeg: a frame from about one second in and the duration,
// or only the duration for an audio clip.
PreviewAnswer previewOf(int fd, const PreviewRequest& request);

// The size that a picture of `size` is decoded at: fitted into the box, never enlarged.
QSize fittedSize(QSize size, const PreviewRequest& request);
// The answer that carries the picture, scaled down to the box if it is larger.
PreviewAnswer pictureAnswer(const QImage& picture, const PreviewRequest& request, std::int64_t durationMs = -1);

// The parts, for previewOf.
PreviewAnswer photoPreview(int fd, const PreviewRequest& request);
PreviewAnswer heifPreview(int fd, const PreviewRequest& request);
PreviewAnswer clipPreview(int fd, const PreviewRequest& request);

}  // namespace preview
