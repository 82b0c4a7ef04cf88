#pragma once
// The user's choice of the found files to keep: the six preview check boxes, the page and
// whole-list selection buttons, and the two counters.
#include "results/found_file_list.h"
#include "results/ui/resultsWidgets.h"

class QCheckBox;

namespace results {

class fileSelection {
public:
    fileSelection(const ResultsWidgets& widgets, foundFileList& tableData);

    // Action of the preview check boxes (tags 7..12). Connect it to QCheckBox::clicked, not
    // to toggled: the pages set the boxes' states themselves, and that must not change records.
    void checkedForRecovering(QCheckBox* box);

    void selectFiles() { changeSelectionOnScreen(1); }
    void deselectFiles() { changeSelectionOnScreen(0); }
    void selectAllFiles() { changeSelection(1); }
    void deselectAllFiles() { changeSelection(0); }

    // The six records of the page chosen in the page menu (none for the prompt item).
    void changeSelectionOnScreen(int flag);
    // Every record.
    void changeSelection(int flag);
    // Total and chosen counts into their status fields.
    void updateSelectionStatus();

private:
    void setAllCheckBoxes(int flag);

    ResultsWidgets w;
    foundFileList& tableData;
};

}  // namespace results
