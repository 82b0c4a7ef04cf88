#pragma once
// A white panel with a corner picture and a one-point bevelled border.
#include <QImage>
#include <QWidget>

class progressView : public QWidget {
    Q_OBJECT
public:
    explicit progressView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage topLeftImage;
};
