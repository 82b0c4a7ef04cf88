/*
 * Turns the map into one cell per inside column at each paint, so a resize needs no extra work.
 */
#include "views/imagingStrip.h"

#include <QPaintEvent>
#include <QPainter>

// Holds because paintEvent() first fills the whole exposed area.
imagingStrip::imagingStrip(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void imagingStrip::setMap(const ImagingMap& map) {
    shown = map;
    update();
}

QColor imagingStrip::colourOf(StripCell cell) {
    switch (cell) {
        case StripCell::finished: return QColor(0x4c, 0xa6, 0x2b);
        case StripCell::bad: return QColor(0xd0, 0x31, 0x2d);
        case StripCell::untried: break;
    }
    return QColor(0xc8, 0xc8, 0xc8);
}

void imagingStrip::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().color(QPalette::Dark));
    // A frame of one pixel; a column of the inside for each cell.
    const QRect inside = rect().adjusted(1, 1, -1, -1);
    // A widget 2 pixels wide or less has no inside, and a negative width must not reach the cast
    // below.
    if (inside.width() <= 0) return;
    // The loop below indexes by column, so a result that is not empty must have a cell for each.
    const std::vector<StripCell> cells = stripCells(shown, static_cast<std::size_t>(inside.width()));
    if (cells.empty()) {
        painter.fillRect(inside, colourOf(StripCell::untried));
        return;
    }
    for (int x = 0; x < inside.width(); ++x)
        painter.fillRect(inside.left() + x, inside.top(), 1, inside.height(),
                         colourOf(cells[static_cast<std::size_t>(x)]));
}
