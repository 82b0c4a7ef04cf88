#include "results/ui/previewPicture.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "catalogue/file_type_traits.h"

namespace fs = std::filesystem;

namespace {

QImage placeholder(const fs::path& resources, int which) {
    const fs::path file = resources / ("CannotPreview" + std::to_string(which) + ".tif");
    QImage picture(QString::fromStdString(file.string()));
    if (picture.isNull()) {
        // A view without a picture draws nothing and would hold a page's busy indicator forever.
        qWarning("placeholder picture %s is missing", file.c_str());
        picture = QImage(160, 120, QImage::Format_RGB32);
        picture.fill(Qt::lightGray);
    }
    return picture;
}

}  // namespace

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
    // Rounded to the nearest second without adding first: the helper's figure may be as
    // large as the type holds.
    const std::int64_t seconds = durationMs / 1000 + (durationMs % 1000 >= 500 ? 1 : 0);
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

// The file is opened here and handed to the helper, which could not open the window's
// store itself.
QImage previewPictureFor(PreviewClient& helper, const fs::path& store, const fs::path& resources,
                         const FoundFileRecord& record, QSize box) {
    const auto placeholderNo = [&](int which) { return placeholder(resources, which); };
    const PreviewWay way = traitsOf(record.extension).preview;
    if (way == PreviewWay::none) return placeholderNo(1);
    const fs::path file = store / record.filename;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return placeholderNo(3);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return placeholderNo(3);
    }
    if (showsPicture(way) && static_cast<std::uintmax_t>(st.st_size) > kPreviewSizeLimit) {
        ::close(fd);
        return placeholderNo(2);
    }
    // A view not yet laid out has no size: the helper's largest box then.
    const QSize request = box.isValid() && !box.isEmpty() ? box.boundedTo(QSize(kPreviewMaxSide, kPreviewMaxSide))
                                                          : QSize(kPreviewMaxSide, kPreviewMaxSide);
    const PreviewAnswer answer = helper.preview(fd, request.width(), request.height());
    ::close(fd);

    QImage picture = pictureOf(answer);
    if (picture.isNull()) {
        if (answer.status == PreviewStatus::TooLarge)
            picture = placeholderNo(2);
        else if (way == PreviewWay::durationOnly && answer.status == PreviewStatus::DurationOnly)
            picture = placeholderNo(1);
        else
            picture = placeholderNo(3);
    }
    if (way == PreviewWay::clipFrame || way == PreviewWay::durationOnly) {
        const QString duration = durationText(answer.durationMs);
        picture = withCaption(picture, duration);
        // Also the view's tool tip, for those who cannot read it on the picture.
        picture.setText(kPictureDurationKey, duration);
    }
    return picture;
}
