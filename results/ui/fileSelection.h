#pragma once
// The user's choice of the found files to keep: the six preview check boxes, the page and
// whole-list selection buttons, and the two counters.
#include "results/found_file_list.h"
#include "results/ui/resultsWidgets.h"

class QCheckBox;

class fileSelection {
public:
    fileSelection(const ResultsWidgets& widgets, foundFileList& tableData);

    // Action of the preview check boxes (the check box tags of results/preview_page.h). Connect it to QCheckBox::clicked, not
    // to toggled: the pages set the boxes' states themselves, and that must not change records.
    void checkedForRecovering(QCheckBox* box);

    // shownPage: the index of the first record of the page on screen, -1 when none is shown.
    void selectFiles(int shownPage) { changeSelectionOnScreen(1, shownPage); }
    void deselectFiles(int shownPage) { changeSelectionOnScreen(0, shownPage); }
    void selectAllFiles() { changeSelection(1); }
    void deselectAllFiles() { changeSelection(0); }

    // The records of the page on screen, whatever the page menu has chosen since (nothing
    // when no page is shown).
    void changeSelectionOnScreen(int flag, int shownPage);
    // Every record.
    void changeSelection(int flag);
    // Total and chosen counts into their status fields.
    void updateSelectionStatus();

private:
    void setAllCheckBoxes(int flag);

    ResultsWidgets w;
    foundFileList& tableData;
};
