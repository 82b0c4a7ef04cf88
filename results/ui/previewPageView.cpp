/*
 * Builds the preview page from its form and moves the controls of two rows into wrapping layouts.
 * The selection row's layout is kept, so that a control can join it after construction.
 */
#include "results/ui/previewPageView.h"

#include "ui_previewPageView.h"
#include "views/flowLayout.h"

previewPageView::previewPageView(QWidget* parent) : QWidget(parent), ui(new Ui::previewPageView) {
    ui->setupUi(this);
    // Both rows wrap where the page is narrower than they are, in the order of the form.
    auto* paging = new flowLayout(ui->previewRow, 10, 6);
    for (QWidget* control : std::initializer_list<QWidget*>{ui->recoveredFilesPopup, ui->previewBtn, ui->prevPageBtn,
                                                            ui->nextPageBtn, ui->pageStatusField, ui->spinning})
        paging->addWidget(control);
    selection = new flowLayout(ui->selectionRow, 8, 6);
    for (QWidget* control : std::initializer_list<QWidget*>{ui->selectBtn, ui->deselectBtn, ui->selectAllBtn,
                                                            ui->deselectAllBtn, ui->totalCount, ui->chosenCount})
        selection->addWidget(control);
}

// The place is looked up at each call, so it stays right after other controls have joined the row.
void previewPageView::placeBesideChosenCount(QWidget* control) {
    selection->insertWidget(selection->indexOf(ui->chosenCount) + 1, control);
}

// Defined here because unique_ptr needs the complete form class to delete it, and the header only
// declares that class.
previewPageView::~previewPageView() = default;

std::vector<myImageView*> previewPageView::pictureSlots() const {
    return {ui->image1, ui->image2, ui->image3, ui->image4, ui->image5, ui->image6};
}

// Entry i is the box of the picture at entry i of pictureSlots, so both lists must keep the same
// order.
std::vector<QCheckBox*> previewPageView::checkBoxes() const {
    return {ui->image1name, ui->image2name, ui->image3name, ui->image4name, ui->image5name, ui->image6name};
}
