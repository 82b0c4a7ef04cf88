#include "scan/ui/scanPageView.h"

#include "ui_scanPageView.h"

scanPageView::scanPageView(QWidget* parent) : QWidget(parent), ui(new Ui::scanPageView) {
    ui->setupUi(this);
    // It shows the drive's title, which carries the card's volume label: never markup.
    ui->driveTextField->setTextFormat(Qt::PlainText);
}

scanPageView::~scanPageView() = default;
