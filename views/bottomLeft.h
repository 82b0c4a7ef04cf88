#pragma once
// The drawing views are laid out with the origin at the bottom left and y growing
// upwards; Qt paints from the top left. These helpers turn the first into the second.
#include <QPointF>
#include <QRectF>

// A rectangle given from the bottom left of an area `height` high, in Qt's coordinates.
inline QRectF fromBottomLeft(const QRectF& rect, qreal height) {
    return QRectF(rect.x(), height - rect.y() - rect.height(), rect.width(), rect.height());
}

// For one-point strokes without antialiasing: the pixel whose lower left corner is
// `point`, as the Qt coordinates of that pixel's centre, so that an aliased line
// through such points covers exactly those pixels.
inline QPointF pixelFromBottomLeft(const QPointF& point, qreal height) {
    return QPointF(point.x() + 0.5, height - point.y() - 0.5);
}
