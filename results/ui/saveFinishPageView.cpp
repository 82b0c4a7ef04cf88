#include "results/ui/saveFinishPageView.h"

#include "ui_saveFinishPageView.h"

saveFinishPageView::saveFinishPageView(QWidget* parent) : QWidget(parent), ui(new Ui::saveFinishPageView) {
    ui->setupUi(this);
}

saveFinishPageView::~saveFinishPageView() = default;
