#pragma once
// The application controller: owns the main window and the state of one recovery cycle,
// and is the one object that the window's controls talk to. Work that belongs to a room
// is done by that room's classes (scan job, drive pop-up, file types dialog, found-file
// table, preview pages, selection, transfer), which the controller creates and wires.
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/format_record.h"
#include "catalogue/formats_controller.h"
#include "devices/volume_record.h"
#include "platform/alert_types.h"
#include "results/found_file_list.h"
#include "scan/carving_loop.h"
#include "scan/scan_request.h"
#include "wizard/app_settings.h"

class QAction;
class QCheckBox;
class QDialog;
class QMainWindow;
class QMenu;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QTimer;
class stepView;

struct AlertChoice;
class alertService;
class drivesPopupController;
class fileTypesDialogDelegate;
class imagingJob;
class scanJob;
namespace Ui {
class mainWindow;
class saveFinishPageView;
class scanOptionsPageView;
class scanPageView;
class welcomePageView;
}  // namespace Ui
class fileSelection;
class foundFileFilter;
class foundFileTableModel;
class fullSizeViewer;
class previewPageView;
class previewPages;
class transferPage;

class controller : public QObject {
    Q_OBJECT
public:
    // Loads the main window's layout, wires the controls and runs the start-up
    // (awakeFromNib). The window is not shown.
    explicit controller(AppSettings settings, QObject* parent = nullptr);
    ~controller() override;

    // ---- start-up, menus, termination
    void awakeFromNib();
    void newScan();
    void websiteMenu();
    void supportMenu();
    void updateMenu();
    void helpMenu();
    void closeApp();
    bool validateMenuItem(const QAction* item) const;
    // Asks the application to end: the one termination path of the menu's Quit (Ctrl+Q), the
    // window's close button, the wizard's Quit and the quit question's OK. While a transfer
    // runs, it asks to quit once the transfer has ended, and the window shows the transfer to
    // its end. While found files would be lost (holdsUnsavedFiles), it asks whether to move
    // them to a folder (then quits once they are moved), keep them in the store, which is then
    // given to the user, or delete them. The file types dialog is closed first, whatever it
    // holds: it would hold the end back.
    void terminate();
    // A SIGTERM, SIGHUP or SIGINT: ends the application as terminate does, but without a
    // question, for there may be nobody to answer it. Chosen files that were not moved keep
    // the store, which applicationWillTerminate gives to the user and names on standard error.
    void terminateOnSignal(int number);
    // The clean-up at the end (QCoreApplication::aboutToQuit): the scan and the imaging are
    // stopped, a transfer under way is waited for, and the temporary store is removed, or
    // kept for the user when the user said so or while it holds chosen files that were not moved.
    void applicationWillTerminate();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
    // How terminate ends the event loop: QCoreApplication::quit (tests record it instead).
    std::function<void()> quitApplication;
    // How terminateOnSignal ends it, with the exit status 128 + the signal's number:
    // QCoreApplication::exit, which no window can refuse (tests record it instead).
    std::function<void(int status)> exitApplication;
    // "<web site>/ilink.asp?id=<id>&vid=<version>" (the project's version)
    std::string linkAddress(int id) const;

    // ---- alerts
    void runAlert(const std::string& message, int ofType);
    void alertDidEnd(int returnCode, int contextInfo);
    // The alert now shown (nullptr when none) and how many wait behind it.
    QMessageBox* currentAlert() const;
    int queuedAlerts() const;

    // ---- wizard stages
    void nextStage();
    void prevStage();
    bool checkStage2();
    void manageButtons();
    void manageSteps();
    // The stage the wizard is at: 0 welcome, 1 scan options, 2 scan, 3 preview, 4 save and finish.
    int currentStage() const { return stage; }
    // Puts the wizard at a stage without doing the stage's work or showing its page: the
    // state that the next Next or Back starts from (the tests' way in).
    void goToStage(int to) { stage = to; }
    // Back to stage 0 with a fresh found-file list, the default types, a new drive list
    // and a new default destination; also the start-up's state. The caller shows page 0
    // and calls manageButtons.
    void newCycleReset();

    // ---- scan type set and the file types dialog
    void initTypes();
    // The database's records; none when it could not be read.
    FormatList knownFormats() const;
    void setTypes(const std::vector<std::string>& names);
    void changeFileTypes();
    fileTypesDialogDelegate& fileTypesDelegate() const { return *typesDelegate; }

    // ---- drive list
    void findVolumes();
    void drivesRefresh();
    void addDiskImage();
    drivesPopupController& drives() const { return *drivesMenu; }

    // ---- scan job control (scan/ui/scanJob)
    // What the options page asks a scan to do (after checkStage2 has passed).
    ScanRequest scanRequest() const;
    // False when no scan started (the drive could not be opened).
    bool doRealWork();
    void resumeRecovering();
    void stopRecovering();
    void scanEnded();
    void summary();
    void timerFired();

    // ---- found files, selection, preview, transfer (results/ui)
    void checkedForRecovering(QCheckBox* box);
    void updateSelectionStatus();
    void selectFiles();
    void deselectFiles();
    void selectAllFiles();
    void deselectAllFiles();
    // The page on screen (previewedTag), not the one chosen in the page menu.
    void changeSelectionOnScreen(int flag);
    void changeSelection(int flag);
    void setupPreviewTab();
    void previewPressed();
    // Previous and Next page, also Page Up and Page Down on the preview page.
    void previousPage();
    void nextPage();
    void imageRedrawReact(QObject* sender);
    // The record at this index of the list at full size in the viewer's window (a double
    // click on a preview slot or a table row).
    void openFullSize(std::size_t record);
    void transferFilesStart();
    void transferFiles();
    void changeDestinationFolder();
    void openRecoveredFilesFolder();
    int previewedTag() const;
    bool completed() const;

    // The pages' forms.
    const Ui::welcomePageView& welcomePage() const;
    const Ui::scanOptionsPageView& scanOptionsPage() const;
    const Ui::scanPageView& scanPage() const;
    const previewPageView& previewView() const;
    const Ui::saveFinishPageView& saveFinishPage() const;

    // The main window (owned by the controller's form).
    QMainWindow* window() const { return mainWindow; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend struct controllerProbe;

    // ---- members (the window tests reach them through controllerProbe)
    const AppSettings settings;
    std::unique_ptr<formatsController> fmtController;
    std::vector<std::string> desiredFiletypes;
    FormatList choosenFileTypes;
    foundFileList tableData;
    VolumeList volumes;

    // Shared with the scan thread, which polls them between two reads of the device.
    ScanFlags flags;
    std::atomic<bool>& action = flags.action;
    std::atomic<bool>& sleeping = flags.sleeping;

    std::string destFolder;
    QTimer* RedrawTimer = nullptr;  // redraws what the scan thread changes, once a second

    // The frame's widgets: references into the main window's form (owned by the window). The
    // pages' widgets are named by their forms only, reached through the accessors above.
    QMainWindow* mainWindow = nullptr;
    stepView* aStage = nullptr;
    stepView* bStage = nullptr;
    stepView* cStage = nullptr;
    stepView* dStage = nullptr;
    stepView* eStage = nullptr;
    QStackedWidget* tabs = nullptr;
    QPushButton* backButton = nullptr;
    QPushButton* nextButton = nullptr;
    QPushButton* closeButton = nullptr;
    QDialog* fileTypesDialog = nullptr;
    QAction* newScanAction = nullptr;
    QMenu* applicationMenu = nullptr;

    // The rooms' objects, created and wired here.
    std::unique_ptr<alertService> alerts;
    std::unique_ptr<fileTypesDialogDelegate> typesDelegate;
    std::unique_ptr<drivesPopupController> drivesMenu;
    foundFileTableModel* tableModel = nullptr;  // child of the controller
    foundFileFilter* tableView = nullptr;       // the table's sorted, filtered rows; child of the controller
    std::unique_ptr<fileSelection> selection;
    std::unique_ptr<previewPages> previews;
    transferPage* transfer = nullptr;  // child of the controller
    fullSizeViewer* viewer = nullptr;  // made at the first double click; a window of the main window's
    std::unique_ptr<scanJob> job;
    std::unique_ptr<imagingJob> imaging;  // a failing drive copied into an image first

    void bindWidgets();
    // The table's filter controls: the type menu lists the types found so far.
    void connectTableFilter();
    void fitWindowToScreen();
    void connectControls();
    void createRooms();
    void createImaging(const AlertFn& alertFn);
    void showDefaultDestination();
    void updateMenuValidation();
    void openLinkPage(int id);
    void tellNoBrowser(const std::string& address);
    // The default button (Next, else Back) takes the focus. reenabled: the wizard's buttons
    // are enabled again after a scan or a transfer held them; the focus stays where the user
    // is typing or browsing a list on the page. Else the stage has changed; the focus stays
    // on a wizard button that the user pressed (Back, again and again).
    void returnFocusToButtons(bool reenabled);
    // Starts the transfer shortly after the last stage is shown.
    void scheduleTransfer();

    // ---- found files that quitting or a new scan would delete
    // What follows a move that the question about them started.
    enum class AfterMove { nothing, quit, newScan };
    // Quitting now would delete found files: before this cycle's transfer has ended, every
    // file the scan found (also while it runs); after it, chosen files it could not move.
    bool holdsUnsavedFiles() const;
    // The question's buttons: move (where there are chosen files to move), keep, delete.
    std::vector<AlertChoice> unsavedFileChoices(bool movable) const;
    // What the question says of them: the files and where they are, then what quitting, or a
    // new scan, does with them; movable where the question offers their move.
    std::string unsavedFilesMessage(bool newScan, bool movable) const;
    void askAboutUnsavedFiles();
    // Before a new scan empties the store (no scan runs then).
    void askAboutUnsavedFilesBeforeScan();
    void unsavedFilesAnswered(int returnCode, AfterMove next);
    // The folder picker, then the transfer; next follows once every file has been moved.
    void moveUnsavedThen(AfterMove next);
    // The window stays on the transfer's page, which says it is being finished; its end quits.
    void finishTransferThenQuit();
    void transferHasEnded();

    std::unique_ptr<Ui::mainWindow> ui;
    int stage = 0;
    bool terminating = false;
    bool sleepingBeforeQuitQuestion = false;  // what the quit question's Cancel gives back
    bool questionHoldsScan = false;           // the question about found files holds a running scan
    bool questionHoldsTransfer = false;       // ... and the last page's transfer, not begun yet
    AfterMove afterMove = AfterMove::nothing;
    QString destinationBeforeMove;  // the new cycle's destination, given back after the move
    bool unsavedAnswered = false;   // Keep or Delete was answered: the quit asks no more
    // Move (begun), keep or delete was answered for this cycle's found files: the new scan
    // asks no more about them, only about chosen files a move left behind.
    bool foundFilesAnswered = false;
    bool keepStoreAtQuit = false;  // Keep: the store stays for the user
    bool quitAfterTransfer = false;
    bool quitQuestionOpen = false;    // the quit's question about files or the transfer is shown
    QTimer* transferTimer = nullptr;  // one-shot; child of the controller
};
