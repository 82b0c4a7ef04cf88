#pragma once
// The wizard's pages, one shown at a time, inside the window's scroll area: as tall as the
// page shown needs at its width. (A plain stack answers with the tallest of all its pages,
// so that a short page would scroll down into empty room below it.)
#include <QStackedWidget>

class pageStack : public QStackedWidget {
    Q_OBJECT
public:
    using QStackedWidget::QStackedWidget;

    int heightForWidth(int width) const override;
};
