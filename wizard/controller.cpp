#include "wizard/controller.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>

#include "catalogue/scan_type_set.h"
#include "catalogue/ui/fileTypesDialogDelegate.h"
#include "devices/ui/drivesPopupController.h"
#include "imaging/ui/imagingJob.h"
#include "platform/diagnostics.h"
#include "platform/file_owner.h"
#include "platform/invoking_user.h"
#include "platform/localized.h"
#include "results/destination.h"
#include "results/transfer.h"
#include "results/ui/fileSelection.h"
#include "results/ui/foundFileFilter.h"
#include "results/ui/foundFileTableModel.h"
#include "results/ui/fullSizeViewer.h"
#include "results/ui/previewPageView.h"
#include "results/ui/previewPages.h"
#include "results/ui/resultsWidgets.h"
#include "results/ui/transferPage.h"
#include "scan/ui/scanJob.h"
#include "store/temp_store.h"
#include "ui_mainwindow.h"
#include "ui_previewPageView.h"
#include "ui_saveFinishPageView.h"
#include "ui_scanOptionsPageView.h"
#include "ui_scanPageView.h"
#include "ui_welcomePageView.h"
#include "views/aboutBox.h"
#include "views/imageRedrawCenter.h"
#include "views/linkedTextField.h"
#include "views/myImageView.h"
#include "views/pageOpener.h"
#include "views/stepView.h"
#include "wizard/alertService.h"
#include "wizard/localizeTree.h"
#include "wizard/windowKeys.h"

namespace {

QString text(const char* key) { return QString::fromStdString(platform::localized(key)); }

// The smallest window whose pages all fit sideways (they scroll downwards where it is not
// tall enough): within a 1280x800 screen at a scale factor of 2.
constexpr QSize kSmallestWindow(600, 360);

}  // namespace

controller::controller(AppSettings appSettings, QObject* parent)
    : QObject(parent), settings(std::move(appSettings)), ui(new Ui::mainWindow) {
    stage = 0;
    action = false;
    quitApplication = [] { QCoreApplication::quit(); };
    exitApplication = [](int status) { QCoreApplication::exit(status); };
    mainWindow = new QMainWindow;
    mainWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    ui->setupUi(mainWindow);
    localizeTree(mainWindow);
    const QPixmap picture(QString::fromStdString((settings.resources / "kelvarion.png").string()));
    welcomePage().welcomePicture->setPixmap(picture);
    mainWindow->setWindowIcon(picture);
    bindWidgets();
    // The pages paint on the panel's white: their scroll area adds no background of its own.
    ui->pageScroll->viewport()->setAutoFillBackground(false);
    ui->pageScroll->widget()->setAutoFillBackground(false);
    // The pages scroll by what the page shown needs: a hidden page, which may not have been
    // laid out with its final fonts and contents, does not widen the others.
    const auto sizeToPage = [this](int shown) {
        for (int page = 0; page < tabs->count(); ++page) {
            const QSizePolicy::Policy policy = page == shown ? QSizePolicy::Preferred : QSizePolicy::Ignored;
            tabs->widget(page)->setSizePolicy(policy, policy);
        }
    };
    sizeToPage(tabs->currentIndex());
    connect(tabs, &QStackedWidget::currentChanged, this, sizeToPage);
    fitWindowToScreen();
    createRooms();
    connectControls();
    awakeFromNib();
}

controller::~controller() {
    if (RedrawTimer) RedrawTimer->stop();
    RedrawTimer = nullptr;
    if (job) job->stopAndWait();
    // The rooms point into the window: they go first.
    delete viewer;
    imaging.reset();
    job.reset();
    previews.reset();
    selection.reset();
    typesDelegate.reset();
    drivesMenu.reset();
    alerts.reset();
    delete mainWindow;
}

// The window opens at its designed size where the screen has room for it, else as large
// as the screen's free area (a small screen, a large scale factor): its pages then scroll.
// Run again when the window is shown, once its frame is known.
void controller::fitWindowToScreen() {
    const QScreen* screen = mainWindow->screen();
    if (!screen) return;
    const QMargins frame = mainWindow->windowHandle() ? mainWindow->windowHandle()->frameMargins() : QMargins();
    const QRect available = screen->availableGeometry();
    const QSize room = available.marginsRemoved(frame).size();
    mainWindow->setMinimumSize(kSmallestWindow.boundedTo(room));
    mainWindow->resize(mainWindow->size().boundedTo(room));
    if (!available.contains(mainWindow->frameGeometry())) mainWindow->move(available.topLeft());
}

void controller::bindWidgets() {
    aStage = ui->aStage;
    bStage = ui->bStage;
    cStage = ui->cStage;
    dStage = ui->dStage;
    eStage = ui->eStage;
    tabs = ui->tabs;
    backButton = ui->backButton;
    nextButton = ui->nextButton;
    closeButton = ui->closeButton;
    newScanAction = ui->actionNewScan;
    applicationMenu = ui->applicationMenu;
}

void controller::createRooms() {
    alerts =
        std::make_unique<alertService>(mainWindow, [this](int returnCode, int type) { alertDidEnd(returnCode, type); });
    const AlertFn alertFn = [this](const std::string& message, AlertType type) { runAlert(message, type); };

    typesDelegate = std::make_unique<fileTypesDialogDelegate>(
        mainWindow, [this](const std::vector<std::string>& names) { setTypes(names); });
    fileTypesDialog = typesDelegate->typesWindow();
    localizeTree(fileTypesDialog);

    drivesMenu = std::make_unique<drivesPopupController>(scanOptionsPage().drivesPopup, mainWindow, settings.diskImages,
                                                         alertFn);
    connect(drivesMenu.get(), &drivesPopupController::volumesChanged, this,
            [this](const VolumeList& list) { volumes = list; });

    tableModel = new foundFileTableModel(tableData, this);
    tableView = new foundFileFilter(tableData, this);
    tableView->setSourceModel(tableModel);
    // The model's view settings own the columns' widths.
    foundFileTableModel::attach(scanPage().fileFoundTable, tableView);
    // Unsorted (the scan's order) until a header is clicked.
    scanPage().fileFoundTable->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    scanPage().fileFoundTable->setSortingEnabled(true);
    connectTableFilter();

    ResultsWidgets widgets;
    widgets.previewPage = ui->previewPage;
    widgets.saveFinishPage = ui->saveFinishPage;
    widgets.destFolderField = scanOptionsPage().destFolderField;
    widgets.backButton = backButton;
    widgets.nextButton = nextButton;
    widgets.mainWindow = mainWindow;
    selection = std::make_unique<fileSelection>(*ui->previewPage, tableData);
    previews = std::make_unique<previewPages>(*ui->previewPage, tableData, *selection, alertFn, settings.tempStore,
                                              settings.resources, settings.previewHelper);
    previews->setViewOrder([this] { return tableView->shownOrder(); });
    transfer = new transferPage(widgets, tableData, alertFn, destFolder, settings.tempStore,
                                platform::ownerForInvokingUser(), this);
    // A folder for the files that could not be moved passes the checks before a scan.
    transfer->setDestinationCheck([this] { return checkStage2(); });
    connect(transfer, &transferPage::transferEnded, this, &controller::transferHasEnded);

    ScanWidgets scanWidgets;
    scanWidgets.scanPage = ui->scanPage;
    scanWidgets.backButton = backButton;
    scanWidgets.nextButton = nextButton;
    scanWidgets.tabs = tabs;
    job = std::make_unique<scanJob>(scanWidgets, flags, alertFn);
    job->setStorePath(settings.tempStore);
    connect(job.get(), &scanJob::scanBegins, tableModel, &foundFileTableModel::clear);
    connect(job.get(), &scanJob::filesFound, tableModel,
            qOverload<const std::vector<FoundFileRecord>&>(&foundFileTableModel::append));
    connect(job.get(), &scanJob::filesNamed, tableModel, &foundFileTableModel::rename);
    createImaging(alertFn);
}

void controller::connectControls() {
    connect(nextButton, &QPushButton::clicked, this, &controller::nextStage);
    connect(backButton, &QPushButton::clicked, this, &controller::prevStage);
    connect(closeButton, &QPushButton::clicked, this, &controller::closeApp);
    connect(scanOptionsPage().drivesRefreshBtn, &QPushButton::clicked, this, &controller::drivesRefresh);
    connect(scanOptionsPage().addDiskImageBtn, &QPushButton::clicked, this, &controller::addDiskImage);
    connect(scanOptionsPage().fileTypesBtn, &QPushButton::clicked, this, &controller::changeFileTypes);
    connect(scanOptionsPage().destFolderBtn, &QPushButton::clicked, this, &controller::changeDestinationFolder);
    connect(scanPage().resumeBtn, &QPushButton::clicked, this, &controller::resumeRecovering);
    connect(scanPage().stopBtn, &QPushButton::clicked, this, &controller::stopRecovering);
    connect(previewView().form().selectBtn, &QPushButton::clicked, this, &controller::selectFiles);
    connect(previewView().form().deselectBtn, &QPushButton::clicked, this, &controller::deselectFiles);
    connect(previewView().form().selectAllBtn, &QPushButton::clicked, this, &controller::selectAllFiles);
    connect(previewView().form().deselectAllBtn, &QPushButton::clicked, this, &controller::deselectAllFiles);
    connect(previewView().form().previewBtn, &QPushButton::clicked, this, &controller::previewPressed);
    connect(previewView().form().prevPageBtn, &QPushButton::clicked, this, &controller::previousPage);
    connect(previewView().form().nextPageBtn, &QPushButton::clicked, this, &controller::nextPage);
    // Children of the preview page: they act while the focus is anywhere on it.
    new QShortcut(QKeySequence(Qt::Key_PageUp), ui->previewPage, this, &controller::previousPage,
                  Qt::WidgetWithChildrenShortcut);
    new QShortcut(QKeySequence(Qt::Key_PageDown), ui->previewPage, this, &controller::nextPage,
                  Qt::WidgetWithChildrenShortcut);
    connect(saveFinishPage().openRecoveredBtn, &QPushButton::clicked, this, &controller::openRecoveredFilesFolder);
    // A double click, or Enter or Space on a slot in focus, shows the file at full size: on a
    // slot the file of the page shown there.
    const std::vector<myImageView*> pictures = ui->previewPage->pictureSlots();
    for (std::size_t slot = 0; slot < pictures.size(); ++slot)
        connect(pictures[slot], &myImageView::opened, this, [this, slot] {
            const std::vector<std::size_t> shown = previews->shownRecords();
            if (slot < shown.size()) openFullSize(shown[slot]);
        });
    const auto openRow = [this](const QModelIndex& row) {
        const QModelIndex record = tableView->mapToSource(row);
        if (record.isValid()) openFullSize(static_cast<std::size_t>(record.row()));
    };
    connect(scanPage().fileFoundTable, &QAbstractItemView::doubleClicked, this, openRow);
    // And from the keyboard, Enter on the table's current row.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)})
        new QShortcut(
            key, scanPage().fileFoundTable, this,
            [this, openRow] { openRow(scanPage().fileFoundTable->currentIndex()); }, Qt::WidgetShortcut);
    // clicked, not toggled: the pages set the boxes' states themselves.
    for (QCheckBox* box : ui->previewPage->checkBoxes())
        connect(box, &QCheckBox::clicked, this, [this, box] { checkedForRecovering(box); });

    // Enter that the control in focus leaves unused presses the button in focus or Next, the
    // pages' default button; F10 opens the menus. The window opens with Next in focus, so that
    // Enter goes on rather than opening the welcome page's link.
    new windowKeys(mainWindow, nextButton);
    nextButton->setFocus(Qt::OtherFocusReason);

    connect(newScanAction, &QAction::triggered, this, &controller::newScan);
    connect(ui->actionQuit, &QAction::triggered, this, &controller::terminate);
    connect(ui->actionHelp, &QAction::triggered, this, &controller::helpMenu);
    connect(ui->actionWebsite, &QAction::triggered, this, &controller::websiteMenu);
    connect(ui->actionSupport, &QAction::triggered, this, &controller::supportMenu);
    connect(ui->actionUpdates, &QAction::triggered, this, &controller::updateMenu);
    ui->helpMenu->addSeparator();
    connect(ui->helpMenu->addAction(text("about_menu")), &QAction::triggered, this, [this] {
        showAboutBox(mainWindow, KELVARION_VERSION, QString::fromStdString(settings.website),
                     [this] { websiteMenu(); });
    });
    connect(applicationMenu, &QMenu::aboutToShow, this, &controller::updateMenuValidation);

    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &controller::applicationWillTerminate);
    mainWindow->installEventFilter(this);

    // After the widgets' own reactions to the change, so that the focus has settled.
    connect(tabs, &QStackedWidget::currentChanged, this,
            [this] { QTimer::singleShot(0, this, [this] { returnFocusToButtons(false); }); });
    nextButton->installEventFilter(this);
    backButton->installEventFilter(this);
}

void controller::returnFocusToButtons(bool reenabled) {
    QPushButton* defaultButton = nextButton->isEnabled() ? nextButton : backButton;
    if (!defaultButton->isEnabled()) return;
    const QWidget* focus = mainWindow->focusWidget();
    const bool usable = focus && focus->isEnabled() && focus->isVisible();
    if (usable) {
        const bool wizardButton = focus == nextButton || focus == backButton || focus == closeButton;
        const bool onPage = tabs->currentWidget()->isAncestorOf(focus);
        const bool working = qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QAbstractItemView*>(focus);
        if (reenabled ? onPage && working : wizardButton) return;
    }
    defaultButton->setFocus(Qt::OtherFocusReason);
}

void controller::connectTableFilter() {
    scanPage().typeFilterPopup->addItem(text("all_types"), QString());
    // A new scan's table shows every file again.
    connect(tableModel, &QAbstractItemModel::modelReset, this, [this] {
        scanPage().hideCorruptedBox->setChecked(false);
        scanPage().searchField->clear();
        scanPage().typeFilterPopup->setCurrentIndex(0);
        while (scanPage().typeFilterPopup->count() > 1) scanPage().typeFilterPopup->removeItem(1);
    });
    // Only the new rows are looked at: a scan hands over thousands.
    connect(tableModel, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        for (int row = first; row <= last; ++row) {
            const QString extension = QString::fromStdString(tableData.at(static_cast<std::size_t>(row)).extension);
            if (scanPage().typeFilterPopup->findData(extension) < 0)
                scanPage().typeFilterPopup->addItem(extension, extension);
        }
    });
    connect(scanPage().typeFilterPopup, &QComboBox::currentIndexChanged, this,
            [this] { tableView->setTypeShown(scanPage().typeFilterPopup->currentData().toString()); });
    connect(scanPage().hideCorruptedBox, &QCheckBox::toggled, tableView, &foundFileFilter::setHideCorrupted);
    connect(scanPage().searchField, &QLineEdit::textChanged, tableView, &foundFileFilter::setSearchText);
}

void controller::awakeFromNib() {
    aStage->setText(text("welcome"));
    bStage->setText(text("scanoptions"));
    cStage->setText(text("fullscan"));
    dStage->setText(text("preview"));
    eStage->setText(text("savefinish"));
    aStage->setPassed(1);

    welcomePage().clickHere->_setURL(QString::fromStdString(linkAddress(8)));
    connect(welcomePage().clickHere, &linkedTextField::openFailed, this,
            [this](const QString& address) { tellNoBrowser(address.toStdString()); });
    newCycleReset();

    connect(imageRedrawCenter::instance(), &imageRedrawCenter::imageRedraw, this, &controller::imageRedrawReact);

    QPalette palette = scanPage().fileFoundTextField->palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    scanPage().fileFoundTextField->setPalette(palette);

    RedrawTimer = new QTimer(this);
    RedrawTimer->setInterval(1000);
    connect(RedrawTimer, &QTimer::timeout, this, &controller::timerFired);
    RedrawTimer->start();
}

void controller::showDefaultDestination() {
    destFolder = defaultDestination(platform::invokingUser().home, std::time(nullptr));
    scanOptionsPage().destFolderField->setText(QString::fromStdString(destFolder));
}

// ---- menus

std::string controller::linkAddress(int id) const {
    return settings.website + "/ilink.asp?id=" + std::to_string(id) + "&vid=" KELVARION_VERSION;
}

void controller::openLinkPage(int id) {
    const std::string address = linkAddress(id);
    pageOpener::open(QString::fromStdString(address), this, [this, address] { tellNoBrowser(address); });
}

void controller::tellNoBrowser(const std::string& address) {
    runAlert(platform::localized("no_browser") + "\n" + address, kAlertFailure);
}

void controller::helpMenu() { openLinkPage(1); }
void controller::websiteMenu() { openLinkPage(2); }
void controller::supportMenu() { openLinkPage(3); }
void controller::updateMenu() { openLinkPage(4); }

void controller::newScan() {
    newCycleReset();
    tabs->setCurrentIndex(stage);
    manageButtons();
}

bool controller::validateMenuItem(const QAction* item) const {
    if (item == newScanAction) return completed();
    return true;
}

void controller::updateMenuValidation() {
    for (QAction* item : applicationMenu->actions()) item->setEnabled(validateMenuItem(item));
}

const Ui::welcomePageView& controller::welcomePage() const { return ui->welcomePage->form(); }

const Ui::scanOptionsPageView& controller::scanOptionsPage() const { return ui->scanOptionsPage->form(); }

const Ui::scanPageView& controller::scanPage() const { return ui->scanPage->form(); }

const previewPageView& controller::previewView() const { return *ui->previewPage; }

const Ui::saveFinishPageView& controller::saveFinishPage() const { return ui->saveFinishPage->form(); }

bool controller::completed() const { return transfer->completed(); }

int controller::previewedTag() const { return previews->previewedTag(); }

void controller::closeApp() {
    // Where quitting would lose files or cut a transfer short, the quit's own question asks.
    if (transfer->running() || holdsUnsavedFiles()) {
        terminate();
        return;
    }
    // The scan waits while the question is open; Cancel leaves it as the question found it.
    sleepingBeforeQuitQuestion = sleeping;
    sleeping = true;
    runAlert(platform::localized("quit_now"), kAlertQuit);
}

void controller::terminate() {
    // The transfer's end quits, or the question already open answers (the close button pressed again).
    if (quitAfterTransfer || quitQuestionOpen) return;
    if (transfer->running()) {
        quitQuestionOpen = true;
        alerts->runChoice(text("quit_transfer"), kAlertQuitTransfer, {{text("quit_after_transfer"), 1}});
        return;
    }
    if (!unsavedAnswered && holdsUnsavedFiles()) {
        quitQuestionOpen = true;
        askAboutUnsavedFiles();
        return;
    }
    terminating = true;
    // A dialog that refuses to close (no type ticked, none to tick without a database) would
    // refuse the quit too.
    typesDelegate->dismiss();
    quitApplication();
}

void controller::terminateOnSignal(int number) {
    platform::systemDiagnostics().log(std::string("ending on signal ") + strsignal(number));
    terminating = true;
    typesDelegate->dismiss();
    exitApplication(128 + number);
}

bool controller::holdsUnsavedFiles() const {
    if (transfer->holdsUnmovedChosenFiles()) return true;
    // Until this cycle's transfer has ended, every found file is only in the store.
    return !transfer->completed() && tableData.count() > 0;
}

std::vector<AlertChoice> controller::unsavedFileChoices(bool movable) const {
    std::vector<AlertChoice> choices;
    if (movable) choices.push_back({text("move_them"), kAnswerMove});
    choices.push_back({text("keep_them"), kAnswerKeep});
    // Never the default: the choices come after the safe ones.
    choices.push_back({text("delete_them"), kAnswerDelete, QMessageBox::DestructiveRole});
    return choices;
}

void controller::askAboutUnsavedFiles() {
    const bool scanning = action || job->isRunning() || imaging->isRunning();
    questionHoldsScan = scanning;
    // The last page's transfer, about to start, waits for the answer: it may be a move elsewhere.
    questionHoldsTransfer = transferTimer && transferTimer->isActive();
    if (questionHoldsTransfer) transferTimer->stop();
    std::string message;
    if (scanning) {
        // The scan waits while the question is open; Cancel leaves it as the question found it.
        sleepingBeforeQuitQuestion = sleeping;
        sleeping = true;
        message = platform::localized("unsaved_scan_running") + "\n";
    }
    // The files being carved cannot be moved yet: Stop first.
    const bool movable = !scanning && (transfer->holdsUnmovedChosenFiles() || tableData.selectedCount() > 0);
    message += unsavedFilesMessage(false, movable);
    alerts->runChoice(QString::fromStdString(message), kAlertUnmovedQuit, unsavedFileChoices(movable));
}

void controller::askAboutUnsavedFilesBeforeScan() {
    const bool movable = transfer->holdsUnmovedChosenFiles() || tableData.selectedCount() > 0;
    alerts->runChoice(QString::fromStdString(unsavedFilesMessage(true, movable)), kAlertUnmovedNewScan,
                      unsavedFileChoices(movable));
}

std::string controller::unsavedFilesMessage(bool newScan, bool movable) const {
    if (transfer->holdsUnmovedChosenFiles()) return transfer->unmovedFilesQuestion(newScan);
    const char* outcome = newScan ? (movable ? "found_files_new_scan" : "found_files_new_scan_keep_or_delete")
                                  : (movable ? "found_files_question2" : "found_files_keep_or_delete");
    return platform::localized("found_files_question") + " " + std::to_string(tableData.count()) + "\n\"" +
           settings.tempStore.string() + "\"\n" + platform::localized(outcome);
}

void controller::unsavedFilesAnswered(int returnCode, AfterMove next) {
    switch (returnCode) {
        case kAnswerMove: moveUnsavedThen(next); break;
        case kAnswerKeep:
            if (next == AfterMove::quit) {
                keepStoreAtQuit = true;
                unsavedAnswered = true;
                terminate();
                break;
            }
            if (std::string told; transfer->keepUnmovedAside(told)) {
                foundFilesAnswered = true;
                runAlert(told, kAlertMessage);
                nextStage();
            } else {
                runAlert(told, kAlertDataFailure);
            }
            break;
        case kAnswerDelete:
            transfer->forgetUnmovedFiles();
            if (next == AfterMove::quit) {
                unsavedAnswered = true;
                terminate();
            } else {
                foundFilesAnswered = true;
                nextStage();
            }
            break;
        default:
            if (next == AfterMove::quit && questionHoldsScan) sleeping = sleepingBeforeQuitQuestion;
            if (std::exchange(questionHoldsTransfer, false)) scheduleTransfer();
            break;
    }
}

void controller::moveUnsavedThen(AfterMove next) {
    destinationBeforeMove = scanOptionsPage().destFolderField->text();
    transfer->chooseFolderForTheRest([this, next](bool started) {
        // The transfer that the last page was about to start is this move now, unless none started.
        if (std::exchange(questionHoldsTransfer, false) && !started) scheduleTransfer();
        if (!started) return;
        afterMove = next;
        // The chosen files are on their way; the new scan asks only about any the move leaves.
        if (next == AfterMove::newScan) foundFilesAnswered = true;
        // The move's bar is on the last page. Before a new scan the wizard stays where it is
        // and comes back once the move has ended.
        if (next == AfterMove::quit) {
            stage = 4;
            nextButton->setText(text("finish"));
            manageSteps();
        }
        tabs->setCurrentIndex(4);
        drivesMenu->followDrives(false);
    });
}

void controller::finishTransferThenQuit() {
    quitAfterTransfer = true;
    tabs->setCurrentIndex(4);
    transfer->showFinishingBeforeQuit(true);
}

void controller::transferHasEnded() {
    updateMenuValidation();
    if (quitAfterTransfer) {
        quitAfterTransfer = false;
        afterMove = AfterMove::nothing;
        transfer->showFinishingBeforeQuit(false);
        // Chosen files that the transfer left (stopped, or failed) are asked about first.
        terminate();
        return;
    }
    const AfterMove next = std::exchange(afterMove, AfterMove::nothing);
    if (next == AfterMove::quit) {
        // A move that left files behind has told so, and the last page offers them again.
        if (!transfer->holdsUnmovedChosenFiles()) terminate();
        return;
    }
    if (next != AfterMove::newScan) return;
    // Back in the new cycle, with the destination the user gave it; a move that left files
    // behind has told so, and the next scan asks again.
    transfer->setCompleted(false);
    scanOptionsPage().destFolderField->setText(destinationBeforeMove);
    tabs->setCurrentIndex(stage);
    drivesMenu->followDrives(stage == 1);
    manageButtons();
    if (!transfer->holdsUnmovedChosenFiles()) nextStage();
}

bool controller::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == nextButton || watched == backButton) && event->type() == QEvent::EnabledChange &&
        static_cast<QWidget*>(watched)->isEnabled())
        QTimer::singleShot(0, this, [this] { returnFocusToButtons(true); });
    if (watched == mainWindow && event->type() == QEvent::Show) fitWindowToScreen();
    // Closing the window quits as the menu's Quit does: without a question, unless found files
    // would be lost or a transfer cut short.
    if (watched == mainWindow && event->type() == QEvent::Close && !terminating &&
        (transfer->running() || holdsUnsavedFiles())) {
        event->ignore();
        terminate();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void controller::applicationWillTerminate() {
    // The scan thread writes into the store: it must have ended before the store goes.
    sleeping = false;
    job->stopAndWait();
    imaging->stopAndWait();
    // The transfer takes its files from the store.
    transfer->waitForTransfer();
    transfer->removeEmptyMadeFolders();
    if (keepStoreAtQuit || transfer->holdsUnmovedChosenFiles()) {
        // The question named this folder: the user must be able to open it when the program
        // ran elevated for them, and no later run may take it for a left-over.
        const platform::FileOwner owner = platform::ownerForInvokingUser();
        std::string error;
        if (!disownRunStore(settings.tempStore, error)) platform::systemDiagnostics().log(error);
        if (owner.change && !giveTempStoreTo(settings.tempStore, owner.uid, owner.gid, error))
            platform::systemDiagnostics().log(error);
        platform::systemDiagnostics().log(
            "kept the temporary store " + settings.tempStore.string() + ": " +
            (keepStoreAtQuit ? "the found files were kept for the user" : "it holds chosen files that were not moved"));
        return;
    }
    std::string error;
    removeTempStore(settings.tempStore, error);
}

// ---- alerts

void controller::runAlert(const std::string& message, int ofType) {
    alerts->runAlert(QString::fromStdString(message), ofType);
}

void controller::alertDidEnd(int returnCode, int contextInfo) {
    switch (contextInfo) {
        case kAlertScanStopped: summary(); break;
        case kAlertQuit:
            if (returnCode == 1)
                terminate();
            else
                sleeping = sleepingBeforeQuitQuestion;
            break;
        case kAlertUnmovedQuit:
            quitQuestionOpen = false;
            unsavedFilesAnswered(returnCode, AfterMove::quit);
            break;
        case kAlertImagingResume: imaging->resumeAnswered(returnCode == 1); break;
        case kAlertUnmovedNewScan: unsavedFilesAnswered(returnCode, AfterMove::newScan); break;
        case kAlertQuitTransfer:
            quitQuestionOpen = false;
            // The transfer may have ended while the question was open.
            if (returnCode == 1 && transfer->running())
                finishTransferThenQuit();
            else if (returnCode == 1)
                terminate();
            break;
        default: break;
    }
}

QMessageBox* controller::currentAlert() const { return alerts->currentAlert(); }

int controller::queuedAlerts() const { return alerts->queued(); }

// ---- scan type set and file types dialog

void controller::initTypes() {
    fmtController = formatsController::initWithFile(settings.resources / "kelvarion.pnn");
    const FormatList all = knownFormats();
    choosenFileTypes = defaultTypes(all);
    // The field names the set that the next scan uses, not a choice of an earlier cycle.
    desiredFiletypes.clear();
    for (const std::string& name : kDefaultTypeNames)
        if (isKnownType(all, name)) desiredFiletypes.push_back(name);
    scanOptionsPage().fileTypesEditField->setText(QString::fromStdString(selectTypes(all, desiredFiletypes).summary));
}

FormatList controller::knownFormats() const { return fmtController ? fmtController->getFormats() : FormatList{}; }

void controller::setTypes(const std::vector<std::string>& names) {
    desiredFiletypes = names;
    TypeSelection chosen = selectTypes(knownFormats(), names);
    choosenFileTypes = std::move(chosen.choosenFileTypes);
    scanOptionsPage().fileTypesEditField->setText(QString::fromStdString(chosen.summary));
}

void controller::changeFileTypes() {
    fileTypesDialog->adjustSize();
    const QRect main = mainWindow->frameGeometry();
    // A dialog not shown yet has no frame: count it with the main window's decoration.
    const QSize dialog = fileTypesDialog->isVisible()
                             ? fileTypesDialog->frameGeometry().size()
                             : fileTypesDialog->size() + (main.size() - mainWindow->geometry().size());
    const QPoint origin(main.x() + (main.width() - dialog.width()) / 2,
                        main.y() + (main.height() - dialog.height()) / 2);
    typesDelegate->showFormatsDialog(origin);
}

// ---- drive list

void controller::findVolumes() { volumes = drivesMenu->rebuildList(); }

void controller::drivesRefresh() { findVolumes(); }

void controller::addDiskImage() { drivesMenu->addDiskImage(); }

// ---- scan job control

bool controller::doRealWork() {
    destFolder = scanOptionsPage().destFolderField->text().toStdString();
    return job->doRealWork(scanRequest());
}

void controller::resumeRecovering() { job->resumeRecovering(); }
void controller::stopRecovering() { job->stopRecovering(); }
void controller::scanEnded() { job->scanEnded(); }
void controller::summary() { job->summary(); }
void controller::timerFired() { job->timerFired(); }

// ---- found files, selection, preview, transfer

void controller::checkedForRecovering(QCheckBox* box) { selection->checkedForRecovering(box); }
void controller::updateSelectionStatus() { selection->updateSelectionStatus(); }
void controller::selectFiles() { changeSelectionOnScreen(1); }
void controller::deselectFiles() { changeSelectionOnScreen(0); }
void controller::selectAllFiles() { selection->selectAllFiles(); }
void controller::deselectAllFiles() { selection->deselectAllFiles(); }
void controller::changeSelectionOnScreen(int flag) {
    selection->changeSelectionOnScreen(flag, previews->shownRecords());
}
void controller::changeSelection(int flag) { selection->changeSelection(flag); }
void controller::setupPreviewTab() { previews->setupPreviewTab(); }
void controller::previewPressed() { previews->previewPressed(); }
void controller::previousPage() { previews->stepPage(-1); }
void controller::nextPage() { previews->stepPage(1); }
void controller::imageRedrawReact(QObject* sender) {
    // The viewer draws its picture too: the page counts its own slots.
    const std::vector<myImageView*> pictures = ui->previewPage->pictureSlots();
    if (std::find(pictures.begin(), pictures.end(), sender) != pictures.end()) previews->imageRedrawReact();
}

void controller::openFullSize(std::size_t record) {
    if (!viewer) {
        viewer = new fullSizeViewer(
            tableData, [this] { return tableView->shownOrder(); }, settings.tempStore, settings.resources,
            settings.previewHelper, mainWindow);
        // The next scan's files are others under the same names.
        connect(tableModel, &QAbstractItemModel::modelReset, viewer, &QWidget::close);
    }
    viewer->showRecord(record);
}

void controller::transferFilesStart() {
    transfer->transferFilesStart();
    updateMenuValidation();
}

void controller::transferFiles() {
    transfer->transferFiles();
    updateMenuValidation();
}

void controller::changeDestinationFolder() { transfer->changeDestinationFolder(); }
void controller::openRecoveredFilesFolder() { transfer->openRecoveredFilesFolder(); }
