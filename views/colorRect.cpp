/*
 * Paints only the exposed part in the stored colour; setKolor() itself asks for no repaint.
 */
#include "views/colorRect.h"

#include <QPaintEvent>
#include <QPainter>

colorRect::colorRect(QWidget* parent) : QWidget(parent) {}

void colorRect::setKolor(const QColor& colour) { kolor = colour; }

QColor colorRect::getKolor() const { return kolor; }

void colorRect::paintEvent(QPaintEvent* event) { QPainter(this).fillRect(event->rect(), kolor); }
