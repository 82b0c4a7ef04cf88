#pragma once
// The user's choice of the found files to keep: the six preview check boxes, the page and
// whole-view selection buttons, and the counters. The files to keep are chosen among those
// the table's filter shows, while every chosen file is saved, shown or not.
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "results/found_file_list.h"
#include "results/ui/resultsWidgets.h"

class QCheckBox;
class previewPageView;
namespace Ui {
class previewPageView;
}

class fileSelection {
public:
    fileSelection(const previewPageView& page, foundFileList& tableData);

    // Action of the preview check boxes (the check box tags of results/preview_page.h): the box's
    // record (boxRecord) takes the box's state. Connect it to
    // QCheckBox::clicked, not to toggled: the pages set the boxes' states themselves, and that must not change records.
    void checkedForRecovering(QCheckBox* box);

    // shownRecords: the list indexes of the records on the page on screen, none when no page is shown.
    void selectFiles(const std::vector<std::size_t>& shownRecords) { changeSelectionOnScreen(1, shownRecords); }
    void deselectFiles(const std::vector<std::size_t>& shownRecords) { changeSelectionOnScreen(0, shownRecords); }
    void selectAllFiles() { changeSelection(1); }
    void deselectAllFiles() { changeSelection(0); }

    // The records of the page on screen, whatever the page menu has chosen since (nothing
    // when no page is shown).
    void changeSelectionOnScreen(int flag, const std::vector<std::size_t>& shownRecords);
    // Every record the pages show (see setShownRecords).
    void changeSelection(int flag);
    // The list indexes of the records the pages are cut from (the table's sorted, filtered
    // view): Select All and Deselect All change these only. Until set, every record.
    void setShownRecords(std::vector<std::size_t> records) { shown = std::move(records); }
    // Total and chosen counts into their status fields; while the filter hides files, also
    // how many are shown and chosen among them, and how many chosen files it hides.
    void updateSelectionStatus();

private:
    void setAllCheckBoxes(int flag);
    void showFilteredCounts();

    const Ui::previewPageView& w;  // the preview page's form
    foundFileList& tableData;
    std::optional<std::vector<std::size_t>> shown;
};
