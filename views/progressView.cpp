/*
 * Paints a white ground, then the corner picture, then the bevel lines. Positions are given from
 * the bottom left and converted with the view's height at each drawing.
 */
#include "views/progressView.h"

#include "views/bottomLeft.h"
#include "views/resourceImage.h"

#include <QPaintEvent>
#include <QPainter>

progressView::progressView(QWidget* parent)
    : QWidget(parent), topLeftImage(resourceImage(QStringLiteral("top_line_left_block.png"))) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void progressView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(event->rect(), Qt::white);

    // The border follows the whole view, so that a partial redraw paints the same frame.
    const qreal W = width();
    const qreal H = height();
    const QRectF corner(0, 0, 10, 30);
    // Each rectangle is converted with its own height: the view's for the target, the picture's
    // for the source.
    painter.drawImage(fromBottomLeft(corner, H), topLeftImage, fromBottomLeft(corner, topLeftImage.height()));

    const auto stroke = [&](const QColor& colour, std::initializer_list<QPointF> points) {
        QPolygonF line;
        for (const QPointF& p : points) line << pixelFromBottomLeft(p, H);
        painter.setPen(QPen(colour, 1));
        painter.drawPolyline(line);
    };
    const QColor shadow = palette().color(QPalette::Dark);
    // With W = 100 and H = 50 this runs up the left edge to (0, 49), then along the top to (98,
    // 49).
    stroke(shadow, {{0, 0}, {0, H - 1}, {W - 2, H - 1}});
    stroke(Qt::white, {{W, H}, {W, 0}, {0, 0}});
    stroke(shadow, {{W - 2, H - 1}, {W - 2, 1}, {1, 1}});
}
