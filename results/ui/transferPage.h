#pragma once
// The last stage: moving the chosen files into the destination folder, the folder picker
// and the button that shows the destination in the file viewer.
#include <QObject>
#include <QStringList>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "results/destination.h"
#include "results/found_file_list.h"
#include "results/transfer.h"
#include "results/ui/resultsWidgets.h"

class QCheckBox;
class QTimer;
namespace Ui {
class saveFinishPageView;
}

class transferPage : public QObject {
    Q_OBJECT
public:
    // destFolder: the controller's destination path, set when a folder is picked.
    // store: the temporary store; owner: whom the moved files are given to.
    transferPage(const ResultsWidgets& widgets, foundFileList& tableData, AlertFn runAlert, std::string& destFolder,
                 std::filesystem::path store, platform::FileOwner owner, QObject* parent = nullptr);
    // Waits for a transfer still under way.
    ~transferPage() override;

    // The destination as the checks before a scan passed it, held open: every transfer goes
    // into this very folder, after the checks have been made on it again.
    void useCheckedDestination(CheckedDestination checked);

    // Action of the one-shot timer that the last stage starts.
    void transferFilesStart() { transferFiles(); }
    // Starts moving the chosen files on a thread of its own; the bar follows it and Next
    // waits for it. First the checked destination is checked again (destinationProblem): one
    // that fails them takes nothing, and the reason is told. At its end the page says how
    // many files were saved and how many not, and the alert tells the outcome: "saving_done"
    // when every chosen file was moved, else how many were not, why, and where they still
    // are. Files not moved can then be moved to another folder (moveTheRestTo).
    void transferFiles();
    // A transfer is under way.
    bool running() const { return worker.joinable(); }
    // Waits until a transfer under way has ended and takes over its outcome (before the
    // store is removed), without telling the user.
    void waitForTransfer();
    // Moves the chosen files that are still in the store to folder, as transferFiles does,
    // once check (the checks of a destination before a scan, which give the page the
    // checked folder) accepts the folder; the folder is shown as the destination. These are
    // the chosen files that a transfer could not move, or, before any transfer of the list's
    // files, every chosen file of the list. False when nothing was started.
    bool moveTheRestTo(const QString& folder);
    // The folder picker, then moveTheRestTo the folder chosen: the move path of the button on
    // the last page and of the questions about files not saved. started(false) when the
    // picker was cancelled or the folder refused.
    void chooseFolderForTheRest(std::function<void(bool started)> started = {});
    // Stops a transfer under way after the file in hand: the rest stay in the store, counted
    // as not moved.
    void stopTransfer() { stopRequested = true; }
    // While the application waits for the transfer to end before it quits: the page says so
    // and offers Cancel (stopTransfer); off, the page is as before.
    void showFinishingBeforeQuit(bool finishing);
    QPushButton* stopButton() const { return stopBtn; }
    // The checks that a folder for the rest must pass; they tell the user when it fails.
    void setDestinationCheck(std::function<bool()> check) { destinationCheck = std::move(check); }
    // The button on the last page that offers another folder for the files not moved.
    QPushButton* moveTheRestButton() const { return moveRestBtn; }
    // "Name the saved files as on the card": off, the carved names (see TransferNaming).
    QCheckBox* cardNamesCheckBox() const { return cardNamesBox; }
    // Opens the folder picker as a window-modal sheet on the main window (does not block).
    void changeDestinationFolder();
    // When the picker closes: returnCode 1 (accepted) takes over the first chosen folder.
    void openPanelDidEnd(const QStringList& chosen, int returnCode);
    // Shows the destination folder in the file viewer of the user's session; where none
    // could be started, tells the user the folder's path instead.
    void openRecoveredFilesFolder();

    bool completed() const { return done; }
    // false (a new cycle): also forgets the counts, hides the offer for the rest and removes
    // the destination folders made in the cycle that nothing was saved into.
    void setCompleted(bool flag);

    // Folders made for the destination (createFolderAsUser's list), removed when left empty
    // (removeEmptyMadeFolders), so that a cycle that saved nothing leaves no empty folder behind.
    void rememberMadeFolders(const std::vector<std::filesystem::path>& folders);
    // At a new cycle and at quit.
    void removeEmptyMadeFolders();

    // Chosen files that could not be moved and still lie in the temporary store. Ask the
    // user (unmovedFilesQuestion) before the store is removed at termination or emptied
    // for the next scan; forget them once the user has agreed.
    bool holdsUnmovedChosenFiles() const;
    std::vector<TransferFailure> unmovedChosenFiles() const;
    // How many there are and where, and what quitting (or, newScan, a new scan) does with them.
    std::string unmovedFilesQuestion(bool newScan = false) const;
    void forgetUnmovedFiles() { outcome.failed.clear(); }
    // Keeps them (before this cycle's transfer, every found file) from the next scan: set
    // aside in a folder of their own beside the store, given
    // to the user (setFilesAside). The text that tells the user where they are; false with
    // the reason when some stay in the store.
    bool keepUnmovedAside(std::string& told);

signals:
    // A transfer has ended and its outcome is shown.
    void transferEnded();

private:
    std::string finalMessage() const;
    void startMoving(foundFileList chosen, const std::string& destination);
    void transferDone();
    void showCounts();
    // The folder picker as a window-modal sheet; ended(chosen, 1 when accepted else 0).
    void openFolderPicker(std::function<void(const QStringList&, int)> ended);

    ResultsWidgets w;
    const Ui::saveFinishPageView& page;  // the save and finish page's form
    foundFileList& tableData;
    AlertFn runAlert;
    std::string& destFolder;
    std::filesystem::path store;
    platform::FileOwner owner;
    bool done = false;
    TransferOutcome outcome;
    std::function<bool()> destinationCheck;
    // Shared with a worker under way, which keeps the folder it moves into.
    std::shared_ptr<const CheckedDestination> checkedDestination;
    QPushButton* moveRestBtn = nullptr;
    QPushButton* stopBtn = nullptr;                  // beside the bar while the quit waits for the transfer
    QCheckBox* cardNamesBox = nullptr;               // on the preview page
    std::vector<std::filesystem::path> madeFolders;  // outermost first
    SavedPlaces saved;                               // moved in this cycle, over every attempt
    std::string savedIn;                             // the destination of the last attempt
    // The worker moves a copy of the chosen records; the main thread reads its results
    // only after the worker has ended.
    std::thread worker;
    std::atomic<std::size_t> handled{0};
    std::atomic<bool> finished{false};
    std::atomic<bool> stopRequested{false};
    QTimer* poll = nullptr;  // child of the page
    TransferOutcome workerOutcome;
};
