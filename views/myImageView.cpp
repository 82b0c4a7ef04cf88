#include "views/myImageView.h"

#include "views/bottomLeft.h"
#include "views/imageRedrawCenter.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include <algorithm>
#include <cmath>

namespace {

// Where the picture is drawn in a view of `viewSize`, from the view's bottom left.
QRectF drawingArea(QSize viewSize, QSize imageSize, std::uint64_t scaling, double pixelRatio) {
    const double w = viewSize.width(), h = viewSize.height();
    const double iw = imageSize.width(), ih = imageSize.height();
    double dw = iw, dh = ih;
    if (scaling == 0) {
        // Each quotient in single precision before the comparison, as the layout expects.
        const double s = std::min(static_cast<float>(w / iw), static_cast<float>(h / ih));
        dw = iw * s;
        dh = ih * s;
    } else if (scaling == myImageView::kFitWithin) {
        const double s = std::min({w / iw, h / ih, 1.0 / pixelRatio});
        dw = iw * s;
        dh = ih * s;
    } else if (scaling == 1) {
        dw = w;
        dh = h;
    }
    return QRectF((w - dw) * 0.5, (h - dh) * 0.5, dw, dh);
}

}  // namespace

myImageView::myImageView(QWidget* parent) : QWidget(parent) {}

void myImageView::setImage(const QImage& image) {
    _image = image;
    scaledCopy = QImage();
    update();
}

QImage myImageView::image() const { return _image; }

void myImageView::setImageScaling(std::uint64_t scaling) {
    _scaling = scaling;
    update();
}

std::uint64_t myImageView::imageScaling() const { return _scaling; }

void myImageView::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    if (!_image.isNull()) {
        const QRectF area = drawingArea(size(), _image.size(), _scaling, devicePixelRatioF());
        // Scale with a proper filter (bilinear sampling alone turns a large photo's
        // reduction into noise), then place the copy at the exact fractional area.
        const QSize pixels(std::max(1, static_cast<int>(std::lround(area.width() * devicePixelRatioF()))),
                           std::max(1, static_cast<int>(std::lround(area.height() * devicePixelRatioF()))));
        const QImage* drawn = &_image;
        if (pixels != _image.size()) {
            if (scaledCopy.size() != pixels)
                scaledCopy = _image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            drawn = &scaledCopy;
        }
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(fromBottomLeft(area, height()), *drawn);
        painter.restore();
    }
    // Around the whole slot: it shows the focus also while its picture is being decoded.
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.backgroundColor = palette().color(backgroundRole());
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
    }
    painter.end();
    if (!_image.isNull()) emit imageRedrawCenter::instance()->imageRedraw(this);
}

void myImageView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit opened();
    QWidget::mouseDoubleClickEvent(event);
}

void myImageView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && !event->isAutoRepeat() &&
        !(event->modifiers() & ~Qt::KeypadModifier)) {
        emit opened();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
