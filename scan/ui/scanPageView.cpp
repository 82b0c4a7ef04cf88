#include "scan/ui/scanPageView.h"

#include "ui_scanPageView.h"
#include "views/flowLayout.h"

scanPageView::scanPageView(QWidget* parent) : QWidget(parent), ui(new Ui::scanPageView) {
    ui->setupUi(this);
    // It shows the drive's title, which carries the card's volume label: never markup.
    ui->driveTextField->setTextFormat(Qt::PlainText);
    // The filter's controls wrap where the page is narrower than they are.
    auto* filter = new flowLayout(ui->tableFilterRow, 10, 6);
    for (QWidget* control : std::initializer_list<QWidget*>{ui->typeFilterPopup, ui->hideCorruptedBox, ui->searchField})
        filter->addWidget(control);
}

scanPageView::~scanPageView() = default;
