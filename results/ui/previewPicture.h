#pragma once
// Turning the preview helper's answers into what a slot shows.
#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <filesystem>

#include "results/found_file_list.h"
#include "results/preview_client.h"
#include "results/preview_protocol.h"

// Largest photo file that is decoded for a preview: one byte less than 30 MiB. A clip is
// never read whole (a frame is taken from it) and has no such limit.
constexpr std::uintmax_t kPreviewSizeLimit = 31457279;

// The text of a clip's picture that carries its duration ("m:ss"), for a tool tip.
inline const QString kPictureDurationKey = QStringLiteral("Duration");

// The picture of a record's carved file in store, as its type's traits say it previews
// (catalogue/file_type_traits.h), decoded by the preview helper to fit
// box (device pixels; the helper's largest box when empty), or the placeholder from
// resources that says why there is none: "CannotPreview1.tif" (not previewable),
// "...2.tif" (too large), "...3.tif" (does not decode). A clip's picture has its duration
// written on it. Touches no widget: callable from a decoding thread.
QImage previewPictureFor(PreviewClient& helper, const std::filesystem::path& store,
                         const std::filesystem::path& resources, const FoundFileRecord& record, QSize box);

// The answer's picture (a copy of its pixels); null when it brought none.
QImage pictureOf(const PreviewAnswer& answer);

// A clip's length as "m:ss", from an hour "h:mm:ss"; empty when it is unknown (negative).
QString durationText(std::int64_t durationMs);

// A copy of picture with text written in its bottom right corner, light on a dark band,
// so that it reads on any frame.
QImage withCaption(const QImage& picture, const QString& text);
