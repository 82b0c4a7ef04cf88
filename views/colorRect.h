#pragma once
// A plain area in one colour, green unless given another.
#include <QColor>
#include <QWidget>

class colorRect : public QWidget {
    Q_OBJECT
public:
    explicit colorRect(QWidget* parent = nullptr);

    // Takes effect at the next redraw.
    void setKolor(const QColor& colour);
    QColor getKolor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor kolor = QColor::fromRgbF(0.541f, 0.737f, 0.259f, 1.0f);
};
