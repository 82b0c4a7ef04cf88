#include "results/ui/saveFinishPageView.h"

#include "ui_saveFinishPageView.h"

saveFinishPageView::saveFinishPageView(QWidget* parent) : QWidget(parent), ui(new Ui::saveFinishPageView) {
    ui->setupUi(this);
    // It names folders, which may come from the card's names: never markup, and a long path
    // keeps its last folder in view.
    ui->recoveredFilesStore->setTextFormat(Qt::PlainText);
    ui->recoveredFilesStore->setElideMode(Qt::ElideMiddle);
}

saveFinishPageView::~saveFinishPageView() = default;
