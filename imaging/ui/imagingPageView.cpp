#include "imaging/ui/imagingPageView.h"

#include "ui_imagingPageView.h"

imagingPageView::imagingPageView(QWidget* parent) : QWidget(parent), ui(new Ui::imagingPageView) {
    ui->setupUi(this);
    // They show the drive's name, which may carry the card's volume label, and a path: never markup.
    ui->imagingDriveTextField->setTextFormat(Qt::PlainText);
    ui->imagingTargetTextField->setTextFormat(Qt::PlainText);
    // A long path keeps its file name in view.
    ui->imagingTargetTextField->setElideMode(Qt::ElideMiddle);
}

imagingPageView::~imagingPageView() = default;
