#include "results/ui/previewPicture.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cstring>

QImage pictureOf(const PreviewAnswer& answer) {
    if (answer.status != PreviewStatus::Picture || answer.width <= 0 || answer.height <= 0 ||
        answer.pixels.size() != static_cast<std::size_t>(answer.width) * static_cast<std::size_t>(answer.height))
        return {};
    QImage picture(answer.width, answer.height, QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull()) return {};
    for (int y = 0; y < answer.height; ++y)
        std::memcpy(picture.scanLine(y), answer.pixels.data() + static_cast<std::size_t>(y) * answer.width,
                    static_cast<std::size_t>(answer.width) * sizeof(std::uint32_t));
    return picture;
}

QString durationText(std::int64_t durationMs) {
    if (durationMs < 0) return {};
    const std::int64_t seconds = (durationMs + 500) / 1000;
    const auto two = [](std::int64_t value) { return QString::number(value).rightJustified(2, QLatin1Char('0')); };
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(QString::number(seconds / 3600), two(seconds / 60 % 60), two(seconds % 60));
    return QStringLiteral("%1:%2").arg(QString::number(seconds / 60), two(seconds % 60));
}

QImage withCaption(const QImage& picture, const QString& text) {
    if (picture.isNull() || text.isEmpty()) return picture;
    QImage captioned = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&captioned);
    QFont font = painter.font();
    // About an eighth of the picture's height, so that it reads at the slot's size.
    font.setPixelSize(std::max(9, captioned.height() / 8));
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const int margin = std::max(2, font.pixelSize() / 4);
    QRect band = metrics.boundingRect(text).adjusted(-margin, -margin, margin, margin);
    band.moveBottomRight(captioned.rect().bottomRight());
    painter.fillRect(band, QColor(0, 0, 0, 170));
    painter.setPen(Qt::white);
    painter.drawText(band, Qt::AlignCenter, text);
    painter.end();
    return captioned;
}
