// The wizard's stage machine: Next and Back, the check before a scan starts, the two
// buttons, the step indicators and the start of a new cycle.
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "catalogue/ui/fileTypesDialogDelegate.h"
#include "devices/same_drive.h"
#include "devices/ui/drivesPopupController.h"
#include "imaging/ui/imagingJob.h"
#include "platform/home_path.h"
#include "platform/invoking_user.h"
#include "platform/localized.h"
#include "platform/user_access.h"
#include "results/destination.h"
#include "results/ui/foundFileTableModel.h"
#include "results/ui/previewPages.h"
#include "results/ui/transferPage.h"
#include "scan/ui/scanJob.h"
#include "ui_scanOptionsPageView.h"
#include "views/stepView.h"
#include "wizard/alertService.h"
#include "wizard/controller.h"

namespace {

constexpr int kTransferDelayMs = 200;

}  // namespace

void controller::scheduleTransfer() {
    if (!transferTimer) {
        transferTimer = new QTimer(this);
        transferTimer->setSingleShot(true);
        connect(transferTimer, &QTimer::timeout, this, &controller::transferFilesStart);
    }
    transferTimer->start(kTransferDelayMs);  // replaces a start still pending: one transfer
}

void controller::nextStage() {
    // A scan holds the wizard on its page until scanEnded, also once it has been told to stop.
    if (action || job->isRunning() || imaging->isRunning()) return;
    // Finish before the transfer has started would begin a new cycle and leave the chosen
    // files unmoved (a double click on Next at the preview stage).
    if (stage == 4 && ((transferTimer && transferTimer->isActive()) || transfer->running())) return;
    ++stage;
    switch (stage) {
        case 2:
            if (!checkStage2()) {
                --stage;
                return;
            }
            // The scan empties the store: found files not yet saved (the user went back from
            // the results), or chosen files of the last cycle that could not be moved, would
            // be lost without a word.
            if (transfer->holdsUnmovedChosenFiles() || (!foundFilesAnswered && holdsUnsavedFiles())) {
                --stage;
                askAboutUnsavedFilesBeforeScan();
                return;
            }
            // The image is made first; once it is whole, it is chosen and the wizard comes here again.
            if (imaging->wanted()) {
                --stage;
                imaging->start(scanRequest().volume);
                manageButtons();
                return;
            }
            // A drive that cannot be opened has been told; the wizard stays on the options.
            if (!doRealWork()) {
                --stage;
                manageButtons();
                return;
            }
            foundFilesAnswered = false;  // the files of this scan are asked about anew
            break;
        case 3: setupPreviewTab(); break;
        case 4:
            tabs->setCurrentIndex(stage);
            tabs->update();
            scheduleTransfer();
            manageButtons();
            return;
        case 5: newCycleReset(); break;
        default: break;
    }
    tabs->setCurrentIndex(stage);
    drivesMenu->followDrives(stage == 1);
    if (stage == 3) {
        // The page's layout settles first: each picture is decoded at its slot's size.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        previews->showFirstPage();
    }
    manageButtons();
}

void controller::prevStage() {
    if (job->isRunning() || imaging->isRunning()) return;
    // Back within the delay cancels the transfer: it runs only from the last stage.
    if (transferTimer) transferTimer->stop();
    if (stage > 0) {
        --stage;
        previews->setPreviewedTag(-1);
        if (stage == 3) stage = 2;
        tabs->setCurrentIndex(stage);
        drivesMenu->followDrives(stage == 1);
    }
    manageButtons();
}

void controller::manageButtons() {
    nextButton->setText(QString::fromStdString(platform::localized(stage == 4 ? "finish" : "next")));
    // While a scan runs, and after a stop until its thread has ended, both stay disabled:
    // the scan's end decides them.
    const bool scanHolds = action || job->isRunning() || imaging->isRunning();
    if (!scanHolds) nextButton->setEnabled(true);
    backButton->setEnabled(stage != 0 && !scanHolds);
    manageSteps();
}

void controller::manageSteps() {
    static constexpr int kSteps[5][5] = {
        {1, 0, 0, 0, 0}, {2, 1, 0, 0, 0}, {2, 2, 1, 0, 0}, {2, 2, 2, 1, 0}, {2, 2, 2, 2, 2},
    };
    if (stage < 0 || stage > 4) return;
    stepView* views[5] = {aStage, bStage, cStage, dStage, eStage};
    for (int i = 0; i < 5; ++i) views[i]->setPassed(kSteps[stage][i]);
}

bool controller::checkStage2() {
    bool result = true;
    const int tag = selectedDriveTag(scanOptionsPage().drivesPopup);
    if (tag == -1) {
        runAlert(platform::localized("choose_drive_please"), kAlertMessage);
        result = false;
    }
    const std::string destination = scanOptionsPage().destFolderField->text().toStdString();
    if (destination.empty()) {
        runAlert(platform::localized("dest_name_empty"), kAlertMessage);
        return false;
    }
    const std::string expanded = platform::expandHome(destination);

    std::string source;
    if (scanOptionsPage().drivesPopup->currentIndex() > 0 && tag >= 0 && tag < static_cast<int>(volumes.size()))
        source = volumes[tag].path;
    // Decided before the destination folder is made: making it on the card would already
    // write onto it. The scan has not opened the drive yet: it is opened here for the test
    // only, so that what it is decides, not how its name is written. One that does not
    // open is told by the scan.
    const int sourceFd = source.empty() ? -1 : open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::optional<struct stat> sourceStatus;
    if (struct stat status{}; sourceFd >= 0 && fstat(sourceFd, &status) == 0) sourceStatus = status;
    // The carved files go into the temporary store first: a store on the chosen drive
    // would write over the very sectors that are being recovered.
    const auto storeFolder = settings.tempStore.parent_path();
    const std::optional<OntoSource> destinationOnSource =
        sourceFd >= 0 ? writesOntoSource(std::filesystem::path(expanded), sourceFd) : std::nullopt;
    const std::optional<OntoSource> storeOnSource =
        sourceFd >= 0 ? writesOntoSource(storeFolder, sourceFd) : std::nullopt;
    if (sourceFd >= 0) close(sourceFd);
    if (destinationOnSource) {
        runAlert(sameDriveMessage(*destinationOnSource, expanded), kAlertWarning);
        return false;
    }
    if (storeOnSource) {
        runAlert(platform::localized(*storeOnSource == OntoSource::yes ? "store_on_source" : "store_cannot_tell") +
                     " " + storeFolder.string(),
                 kAlertFailure);
        return false;
    }

    // Made with the user's rights, so that a folder the user may not make is refused, not
    // made by root and then given to them.
    int creationError = 0;
    transfer->rememberMadeFolders(
        platform::createFolderAsUser(platform::invokingUser(), standardisePath(expanded), creationError));
    struct stat status {};
    int error = stat(expanded.c_str(), &status) == 0 ? 0 : errno;
    // The creation's own error says why the folder is missing; the stat's would only say it is.
    if (error != 0 && creationError != 0) error = creationError;
    // A file of that name is no folder to put the recovered files in.
    if (error == 0 && !S_ISDIR(status.st_mode)) error = ENOTDIR;
    // From here on the folder is held open: the files go into this very folder, and the
    // checks are made on it, again before the transfer.
    std::optional<CheckedDestination> checked;
    if (error == 0) checked = holdDestination(expanded, sourceStatus, error);
    if (error != 0) {
        runAlert(unusableDestinationMessage(platform::localized("ignoring_cache"), expanded,
                                            platform::localized("ignoring_cache2"), error),
                 kAlertFailure);
        return false;
    }
    // Last: the user's check leaves a test file in the destination, which must not be on the card.
    if (const std::optional<std::string> problem = destinationProblem(*checked, platform::invokingUser())) {
        runAlert(*problem, kAlertFailure);
        return false;
    }
    if (result) transfer->useCheckedDestination(std::move(*checked));
    return result;
}

ScanRequest controller::scanRequest() const {
    ScanRequest request;
    const int tag = selectedDriveTag(scanOptionsPage().drivesPopup);
    if (tag >= 0 && tag < static_cast<int>(volumes.size())) request.volume = volumes[static_cast<std::size_t>(tag)];
    request.driveTitle = scanOptionsPage().drivesPopup->currentText().toStdString();
    request.typesTitle = scanOptionsPage().fileTypesEditField->text().toStdString();
    request.destination = scanOptionsPage().destFolderField->text().toStdString();
    request.types = choosenFileTypes;
    return request;
}

void controller::newCycleReset() {
    transfer->setCompleted(false);
    stage = 0;
    action = false;
    previews->setPreviewedTag(-1);
    tableModel->clear();
    initTypes();
    typesDelegate->prepareControls(fileTypesDialog, knownFormats());
    findVolumes();
    showDefaultDestination();
    updateMenuValidation();
}
