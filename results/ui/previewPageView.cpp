#include "results/ui/previewPageView.h"

#include "ui_previewPageView.h"

previewPageView::previewPageView(QWidget* parent) : QWidget(parent), ui(new Ui::previewPageView) { ui->setupUi(this); }

previewPageView::~previewPageView() = default;

std::vector<myImageView*> previewPageView::pictureSlots() const {
    return {ui->image1, ui->image2, ui->image3, ui->image4, ui->image5, ui->image6};
}

std::vector<QCheckBox*> previewPageView::checkBoxes() const {
    return {ui->image1name, ui->image2name, ui->image3name, ui->image4name, ui->image5name, ui->image6name};
}
