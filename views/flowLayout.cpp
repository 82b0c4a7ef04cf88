/*
 * Breaks layout items into lines, with the same code for measuring and for placing. arrange()
 * gathers items until the next one no longer fits, finishes that line and moves down.
 * heightForWidth() runs it without touching the items and setGeometry() runs it to place them, so
 * both come to the same height for the same width. The list owns the items; empty ones, such as a
 * hidden widget's, take no room.
 */
#include "views/flowLayout.h"

#include <QWidget>

#include <algorithm>

flowLayout::flowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), across(horizontalSpacing), down(verticalSpacing) {
    if (parent) setContentsMargins(0, 0, 0, 0);
}

// takeAt() returns null once the list is empty, which ends the loop. Deleting a widget's item
// leaves the widget to its parent.
flowLayout::~flowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void flowLayout::insertWidget(int index, QWidget* widget) {
    // Gives the widget to the layout's parent widget; the list then owns only the item around it.
    addChildWidget(widget);
    auto* item = new QWidgetItem(widget);
    if (index < 0 || index > items.size()) index = static_cast<int>(items.size());
    items.insert(index, item);
    invalidate();
}

void flowLayout::addItem(QLayoutItem* item) { items.append(item); }

int flowLayout::count() const { return static_cast<int>(items.size()); }

QLayoutItem* flowLayout::itemAt(int index) const { return index >= 0 && index < items.size() ? items[index] : nullptr; }

// The caller owns the item returned.
QLayoutItem* flowLayout::takeAt(int index) {
    return index >= 0 && index < items.size() ? items.takeAt(index) : nullptr;
}

Qt::Orientations flowLayout::expandingDirections() const { return {}; }

bool flowLayout::hasHeightForWidth() const { return true; }

int flowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

// The height covers just the tallest item; what the wrapped lines need comes from
// heightForWidth().
QSize flowLayout::minimumSize() const {
    // The widest single item: anything wider wraps.
    QSize size;
    for (const QLayoutItem* item : items)
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize flowLayout::sizeHint() const {
    // Everything on one line.
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : items) {
        if (item->isEmpty()) continue;
        width += (width > 0 ? across : 0) + item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void flowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int flowLayout::arrange(const QRect& rect, bool place) const {
    const QRect room = rect.marginsRemoved(contentsMargins());
    // At least 1, so that a rect narrower than its margins gives no negative item widths.
    const int width = std::max(room.width(), 1);
    int y = room.y();
    QList<QLayoutItem*> line;
    int lineWidth = 0;
    // Sets the items of the line at y; the line's height.
    const auto finishLine = [&] {
        // Needs the whole line: its height and its number of expanding items must be known before
        // the first item is placed.
        int height = 0;
        int expanding = 0;
        for (const QLayoutItem* item : line) {
            height = std::max(height, item->sizeHint().height());
            expanding += (item->expandingDirections() & Qt::Horizontal) ? 1 : 0;
        }
        if (place) {
            int spare = std::max(width - lineWidth, 0);
            int x = room.x();
            for (QLayoutItem* item : line) {
                int itemWidth = std::min(item->sizeHint().width(), width);
                if (expanding > 0 && (item->expandingDirections() & Qt::Horizontal)) {
                    // Dividing what is left by the items still to come loses no pixel to rounding:
                    // 10 spare among three gives 3, 3 and 4.
                    const int share = spare / expanding;
                    itemWidth += share;
                    spare -= share;
                    --expanding;
                }
                const int itemHeight = std::min(item->sizeHint().height(), height);
                item->setGeometry(QRect(x, y + (height - itemHeight) / 2, itemWidth, itemHeight));
                x += itemWidth + across;
            }
        }
        line.clear();
        lineWidth = 0;
        return height;
    };
    for (QLayoutItem* item : items) {
        if (item->isEmpty()) continue;
        const int itemWidth = std::min(item->sizeHint().width(), width);
        // With width 200 and gaps of 8, items of 90, 90 and 50 break before the third, as 188 + 8
        // + 50 is 246. An item alone on its line never wraps, however wide.
        if (!line.isEmpty() && lineWidth + across + itemWidth > width) y += finishLine() + down;
        // If the item wrapped, finishLine() has emptied the line by now, so no gap is counted
        // before it.
        lineWidth += (line.isEmpty() ? 0 : across) + itemWidth;
        line.append(item);
    }
    if (!line.isEmpty()) y += finishLine();
    // y started below the top margin, so only the bottom one is still to be added.
    return y - rect.y() + contentsMargins().bottom();
}
