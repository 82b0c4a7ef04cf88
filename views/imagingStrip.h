#pragma once
// The map of an image being made, drawn as a strip from the source's first byte (left) to
// its last (right): one colour for copied, one for bad, one for still to try. A column shows
// the worst of the bytes it stands for.
#include <QColor>
#include <QWidget>

#include "imaging/imaging_map.h"
#include "imaging/imaging_strip.h"

class imagingStrip : public QWidget {
    Q_OBJECT
public:
    explicit imagingStrip(QWidget* parent = nullptr);

    // Takes effect at the next redraw.
    void setMap(const ImagingMap& map);
    static QColor colourOf(StripCell cell);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ImagingMap shown;
};
