#include "wizard/scanOptionsPageView.h"

#include "ui_scanOptionsPageView.h"

scanOptionsPageView::scanOptionsPageView(QWidget* parent) : QWidget(parent), ui(new Ui::scanOptionsPageView) {
    ui->setupUi(this);
}

scanOptionsPageView::~scanOptionsPageView() = default;
