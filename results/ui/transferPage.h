#pragma once
// The last stage: moving the chosen files into the destination folder, the folder picker
// and the button that shows the destination in the file viewer.
#include <QObject>
#include <QStringList>
#include <filesystem>
#include <string>
#include <vector>

#include "results/found_file_list.h"
#include "results/transfer.h"
#include "results/ui/resultsWidgets.h"

namespace results {

class transferPage : public QObject {
    Q_OBJECT
public:
    // destFolder: the controller's destination path, set when a folder is picked.
    // store: the temporary store; owner: whom the moved files are given to.
    transferPage(const ResultsWidgets& widgets, foundFileList& tableData, AlertFn runAlert,
                 std::string& destFolder, std::filesystem::path store, FileOwner owner,
                 QObject* parent = nullptr);

    // Action of the one-shot timer that the last stage starts.
    void transferFilesStart() { transferFiles(); }
    // Moves the chosen files and tells the user the outcome: "saving_done" when every
    // chosen file was moved, else how many were not, why, and where they still are.
    void transferFiles();
    // Opens the folder picker as a window-modal sheet on the main window (does not block).
    void changeDestinationFolder();
    // When the picker closes: returnCode 1 (accepted) takes over the first chosen folder.
    void openPanelDidEnd(const QStringList& chosen, int returnCode);
    // Shows the destination folder in the file viewer of the user's session.
    void openRecoveredFilesFolder();

    bool completed() const { return done; }
    void setCompleted(bool flag) { done = flag; }

    // Chosen files that could not be moved and still lie in the temporary store. Ask the
    // user (unmovedFilesQuestion) before the store is removed at termination or emptied
    // for the next scan; forget them once the user has agreed.
    bool holdsUnmovedChosenFiles() const;
    std::vector<TransferFailure> unmovedChosenFiles() const;
    std::string unmovedFilesQuestion() const;
    void forgetUnmovedFiles() { outcome.failed.clear(); }

private:
    std::string finalMessage() const;

    ResultsWidgets w;
    foundFileList& tableData;
    AlertFn runAlert;
    std::string& destFolder;
    std::filesystem::path store;
    FileOwner owner;
    bool done = false;
    TransferOutcome outcome;
};

}  // namespace results
