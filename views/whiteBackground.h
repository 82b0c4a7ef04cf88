#pragma once
// A plain white area behind other views.
#include <QWidget>

class whiteBackground : public QWidget {
    Q_OBJECT
public:
    explicit whiteBackground(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
