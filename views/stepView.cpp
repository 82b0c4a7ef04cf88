#include "views/stepView.h"

#include "views/bottomLeft.h"
#include "views/resourceImage.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

const QColor normalColour = QColor::fromRgbF(0.5, 0.5, 0.5);
const QColor boldColour = Qt::black;

}  // namespace

stepView::stepView(QWidget* parent)
    : QWidget(parent),
      unchecked(resourceImage(QStringLiteral("left_panel_unchecked.png"))),
      checked(resourceImage(QStringLiteral("left_panel_checked.png"))),
      font(QFontDatabase::systemFont(QFontDatabase::GeneralFont)) {
    font.setPointSizeF(10);
    fontBold = font;
    fontBold.setBold(true);
}

void stepView::setText(const QString& newText) { text = newText; }

QString stepView::getText() const { return text; }

void stepView::setPassed(int newPassed) {
    passed = newPassed;
    update();
}

int stepView::getPassed() const { return passed; }

void stepView::paintEvent(QPaintEvent*) {
    // Laid out on the whole view, so that a partial redraw paints the same picture.
    const qreal h = height();
    QPainter painter(this);

    const bool bold = passed == 1;
    painter.setFont(bold ? fontBold : font);
    const QFontMetricsF metrics(painter.font());
    const QRectF line = fromBottomLeft(QRectF(20, 2, metrics.horizontalAdvance(text), metrics.height()), h);

    // The box is centred on the name's capitals, on whole pixels: placed by the view's
    // height alone it would sit above a line of the view's foot, more so the taller the view.
    const QImage& box = (passed == 0 || passed == 1) ? unchecked : checked;
    const QRectF boxArea(0, 0, 16, 16);
    const qreal boxBottom = std::round(2 + metrics.descent() + metrics.capHeight() * 0.5 - 8);
    painter.drawImage(fromBottomLeft(QRectF(0, std::max<qreal>(0, boxBottom), 16, 16), h), box,
                      fromBottomLeft(boxArea, box.height()));

    painter.setPen(bold ? boldColour : normalColour);
    painter.drawText(QPointF(line.left(), line.bottom() - metrics.descent()), text);
}
