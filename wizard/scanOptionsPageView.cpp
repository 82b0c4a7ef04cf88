#include "wizard/scanOptionsPageView.h"

#include "ui_scanOptionsPageView.h"
#include "views/flowLayout.h"

scanOptionsPageView::scanOptionsPageView(QWidget* parent) : QWidget(parent), ui(new Ui::scanOptionsPageView) {
    ui->setupUi(this);
    auto* drive = new flowLayout(ui->driveChoice, 10, 6);
    for (QWidget* control : std::initializer_list<QWidget*>{ui->drivesPopup, ui->drivesRefreshBtn, ui->addDiskImageBtn})
        drive->addWidget(control);
    // The chosen drive and types can be longer than their fields show: their tool tips have them whole.
    connect(ui->drivesPopup, &QComboBox::currentTextChanged, ui->drivesPopup,
            [this](const QString& text) { ui->drivesPopup->setToolTip(text.trimmed()); });
    connect(ui->fileTypesEditField, &QLineEdit::textChanged, ui->fileTypesEditField, &QWidget::setToolTip);
    ui->fileTypesEditField->setToolTip(ui->fileTypesEditField->text());
}

scanOptionsPageView::~scanOptionsPageView() = default;
