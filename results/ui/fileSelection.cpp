#include "results/ui/fileSelection.h"

#include <QCheckBox>
#include <QLabel>

#include "results/preview_page.h"
#include "results/ui/previewPageView.h"
#include "ui_previewPageView.h"

fileSelection::fileSelection(const previewPageView& page, foundFileList& tableData)
    : w(page.form()), tableData(tableData) {}

void fileSelection::checkedForRecovering(QCheckBox* box) {
    if (const std::optional<std::size_t> record = boxRecord(box))
        tableData.setRecoverAt({*record}, box->isChecked() ? 1 : 0);
    updateSelectionStatus();
}

void fileSelection::changeSelectionOnScreen(int flag, const std::vector<std::size_t>& shownRecords) {
    if (!shownRecords.empty()) {
        tableData.setRecoverAt(shownRecords, flag);
        setAllCheckBoxes(flag);
    }
    updateSelectionStatus();
}

void fileSelection::changeSelection(int flag) {
    tableData.setRecoverAll(flag);
    setAllCheckBoxes(flag);
    updateSelectionStatus();
}

void fileSelection::updateSelectionStatus() {
    if (w.totalStatusTextField) w.totalStatusTextField->setText(QString::number(tableData.count()));
    if (w.selectedStatusTextField) w.selectedStatusTextField->setText(QString::number(tableData.selectedCount()));
}

// Hidden boxes too: a later page load sets them from their records anyway.
void fileSelection::setAllCheckBoxes(int flag) {
    for (int slot = 1; slot <= kPageSize; ++slot)
        if (auto* box = qobject_cast<QCheckBox*>(viewWithTag(w.previewsBox, checkBoxTag(slot))))
            box->setChecked(flag == 1);
}
