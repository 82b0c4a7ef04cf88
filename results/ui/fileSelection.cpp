/*
 * Carries the user's choice of files from the check boxes into the recover flags of the table and
 * shows the resulting counts. The table holds the choice; the boxes only mirror it. Each change
 * therefore writes the flags first and ends in updateSelectionStatus, which reads the counts back
 * from the table.
 */
#include "results/ui/fileSelection.h"

#include <QCheckBox>
#include <QLabel>

#include "platform/localized.h"
#include "results/preview_page.h"
#include "results/ui/previewPageView.h"
#include "ui_previewPageView.h"

namespace {

QString text(const char* key) { return QString::fromStdString(platform::localized(key)); }

}  // namespace

fileSelection::fileSelection(const previewPageView& page, foundFileList& tableData)
    : w(page.form()), tableData(tableData) {}

void fileSelection::checkedForRecovering(QCheckBox* box) {
    if (const std::optional<std::size_t> record = boxRecord(box))
        tableData.setRecoverAt({*record}, box->isChecked() ? 1 : 0);
    updateSelectionStatus();
}

// With no records on screen, flags and boxes stay as they are and only the counts are refreshed.
void fileSelection::changeSelectionOnScreen(int flag, const std::vector<std::size_t>& shownRecords) {
    if (!shownRecords.empty()) {
        tableData.setRecoverAt(shownRecords, flag);
        setAllCheckBoxes(flag);
    }
    updateSelectionStatus();
}

// A filter limits the change to its records, on other pages too; without one it reaches the whole
// table.
void fileSelection::changeSelection(int flag) {
    if (shown)
        tableData.setRecoverAt(*shown, flag);
    else
        tableData.setRecoverAll(flag);
    setAllCheckBoxes(flag);
    updateSelectionStatus();
}

void fileSelection::updateSelectionStatus() {
    if (w.totalStatusTextField) w.totalStatusTextField->setText(QString::number(tableData.count()));
    if (w.selectedStatusTextField) w.selectedStatusTextField->setText(QString::number(tableData.selectedCount()));
    showFilteredCounts();
}

void fileSelection::showFilteredCounts() {
    if (!w.shownStatusTextField) return;
    std::size_t shownCount = 0;
    std::size_t chosenShown = 0;
    // Indices past the end of the table are skipped, so at() is never asked for a record that is
    // not there.
    if (shown)
        for (std::size_t record : *shown)
            if (record < tableData.count()) {
                ++shownCount;
                if (tableData.at(record).recover == 1) ++chosenShown;
            }
    if (!shown || shownCount == tableData.count()) {
        w.shownStatusTextField->hide();
        return;
    }
    // With 10 records, 4 shown, 2 of these chosen and 5 chosen in all, the text gets 4, 10 and 2,
    // and the addition below gets 5 - 2 = 3. The subtraction is unsigned, so shown must list a
    // record only once.
    QString counts =
        text("status_shown")
            .arg(QString::number(shownCount), QString::number(tableData.count()), QString::number(chosenShown));
    // The transfer saves these too: the user learns it before Next starts it.
    if (const std::size_t hidden = tableData.selectedCount() - chosenShown; hidden > 0)
        counts += QLatin1Char(' ') + text("status_chosen_hidden").arg(QString::number(hidden));
    w.shownStatusTextField->setText(counts);
    w.shownStatusTextField->show();
}

// Hidden boxes too: a later page load sets them from their records anyway.
void fileSelection::setAllCheckBoxes(int flag) {
    // Slots count from 1; one without a check box is passed over.
    for (int slot = 1; slot <= kPageSize; ++slot)
        if (auto* box = qobject_cast<QCheckBox*>(viewWithTag(w.previewsBox, checkBoxTag(slot))))
            box->setChecked(flag == 1);
}
