/*
 * Fills just the exposed area; Qt erases nothing under an opaque widget, so the fill must cover
 * it.
 */
#include "views/whiteBackground.h"

#include <QPaintEvent>
#include <QPainter>

whiteBackground::whiteBackground(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void whiteBackground::paintEvent(QPaintEvent* event) { QPainter(this).fillRect(event->rect(), Qt::white); }
