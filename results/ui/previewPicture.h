#pragma once
// Turning the preview helper's answers into what a slot shows.
#include <QImage>
#include <QString>

#include <cstdint>

#include "results/preview_protocol.h"

// The answer's picture (a copy of its pixels); null when it brought none.
QImage pictureOf(const PreviewAnswer& answer);

// A clip's length as "m:ss", from an hour "h:mm:ss"; empty when it is unknown (negative).
QString durationText(std::int64_t durationMs);

// A copy of picture with text written in its bottom right corner, light on a dark band,
// so that it reads on any frame.
QImage withCaption(const QImage& picture, const QString& text);
