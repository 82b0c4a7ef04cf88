/*
 * Runs one scan at a time on a worker thread and leaves the widgets to the main thread. doRealWork
 * resets the state of the last scan, opens the source and starts the worker. While that runs,
 * timerFired empties the mailbox onto the page; scanEnded then joins the worker, empties the
 * mailbox a last time and only after that gives the closing alerts. stopRecovering merely asks for
 * the end, whereas stopAndWait blocks until it has come. A joinable worker is what counts as
 * running.
 */
#include "scan/ui/scanJob.h"

#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>

#include <climits>
#include <cstring>

#include "platform/diagnostics.h"
#include "platform/home_path.h"
#include "platform/localized.h"
#include "scan/scan_labels.h"
#include "scan/scan_session.h"
#include "scan/ui/scanPageView.h"
#include "store/free_space.h"
#include "ui_scanPageView.h"

using platform::localized;

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

std::string number(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    return buffer;
}

}  // namespace

QString driveLabel(const QString& driveTitle, const QString& fileTypes) {
    // A title of exactly 10 characters stays whole; one of 11 grows to 13 with the dots.
    const QString shown = driveTitle.size() <= 10 ? driveTitle : driveTitle.left(10) + "...";
    return qs(localized("drive")) + ": " + shown + "    " + qs(localized("file_type_to_detect")) + ": " + fileTypes;
}

scanJob::scanJob(const ScanWidgets& widgets, ScanFlags& flags, AlertFn runAlert, QObject* parent)
    : QObject(parent), wizard(widgets), w(widgets.scanPage->form()), flags(flags), runAlert(std::move(runAlert)) {}

// The worker uses this object's members, and destroying a joinable std::thread ends the program,
// so the thread is joined first.
scanJob::~scanJob() { stopAndWait(); }

void scanJob::warnAboutFreeSpace(const StorageInfo& info) {
    for (const std::string& warning :
         freeSpaceWarnings(platform::expandHome(request.destination), storePath, info.TotalSizeByte))
        runAlert(warning, kAlertFailure);
}

bool scanJob::doRealWork(ScanRequest asked) {
    if (isRunning()) return false;  // one scan at a time: a second one would empty the store under the first
    request = std::move(asked);
    // Sent before the new worker exists, so listeners can drop the old files without losing new
    // ones.
    emit scanBegins();
    filesHandedOver = 0;
    // Until this is set again, notStartedReason ignores outcome, which still holds the last scan's
    // values.
    scanHasEnded = false;
    summaryShown = false;
    paused = false;
    w.resumeBtn->setEnabled(true);
    w.resumeBtn->setText(qs(localized("pause")));
    w.stopBtn->setEnabled(true);
    // The worker uses this object through the pointer, so it may be replaced or reset only while
    // no worker exists.
    dProcs = std::make_unique<diskProcs>(platform::systemDiagnostics());
    failure.reset();

    const ScanChoice choice{request.volume.path, request.types};
    const StorageInfo info = dProcs->getStorageSize(choice.source).value_or(StorageInfo{});
    warnAboutFreeSpace(info);

    w.driveTextField->setText(driveLabel(qs(request.driveTitle), qs(request.typesTitle)));
    w.storageSizeTextField->setText(qs(localized("storage_size") + ": " + info.mediaSize));
    w.sectorsScannedTextField->setText(
        qs(localized("sectors_scanned") + ": 0/" + number(static_cast<double>(info.blockCount))));
    w.completionTextField->setText(qs(localized("est_completion") + ": 00:00"));
    w.badSectorsTextField->setText(qs(localized("bad_sectors") + ": 0"));
    w.fileFoundTextField->setText(qs(localized("file_found") + ": 0"));

    SourceProblem problem;
    auto source = openScanSource(choice, *dProcs, problem);
    if (!source) {
        dProcs->diagnostics().log("open drive failed");
        // The user would otherwise look at a scan page that never moves.
        std::string message = localized("open_drive_failed") + " " + problem.source;
        if (problem.error != 0) message += ": " + std::string(std::strerror(problem.error));
        runAlert(message, kAlertFailure);
        w.resumeBtn->setEnabled(false);
        w.stopBtn->setEnabled(false);
        return false;
    }
    if (!source->settingProblem.empty()) dProcs->diagnostics().log(source->settingProblem);

    task.cancelled = false;
    // Raised before the worker starts, because it may still be down from an earlier stop.
    flags.action = true;
    wizard.nextButton->setEnabled(false);
    wizard.backButton->setEnabled(false);
    setProgressValue(0);
    // choice, source and store are captured by value; outcome, flags, mailbox, dProcs and task are
    // reached through this and must stay alive until the join in scanEnded or stopAndWait.
    worker = std::thread([this, choice, source = *source, store = CarvingStore(storePath)] {
        outcome = runScan(choice, source, store, flags, mailbox, *dProcs, task);
        // Queued, so scanEnded runs in this object's thread after outcome is written; called
        // directly, it would have the worker join itself.
        QMetaObject::invokeMethod(this, &scanJob::scanEnded, Qt::QueuedConnection);
    });
    return true;
}

void scanJob::resumeRecovering() {
    paused = !paused;
    w.resumeBtn->setText(qs(localized(paused ? "resume" : "pause")));
    w.stopBtn->setEnabled(!paused);
    flags.sleeping = paused;
}

void scanJob::stopRecovering() {
    // Lowered before the alert, so the scan can wind down while the alert is open. Nothing is
    // joined here: the scanEnded that the worker queues completes the stop.
    flags.action = false;
    runAlert(localized("scan_stopped"), kAlertScanStopped);
    w.stopBtn->setEnabled(false);
    w.resumeBtn->setEnabled(false);
}

void scanJob::scanEnded() {
    if (!worker.joinable()) return;  // already ended (stopAndWait at termination)
    worker.join();
    // Fetches what came in after the last timer tick. Without it filesHandedOver and failure could
    // miss the last batch, and summary could report too few files or none.
    showHandedOver();
    // The bar's maximum has 100 sectors of headroom: a scan that read the whole device
    // shows a full bar, not 99 %.
    if (outcome.end == ScanEnd::deviceEnd && outcome.sectorsScanned >= static_cast<double>(blockCount))
        w.progressBar->setValue(w.progressBar->maximum());
    dProcs.reset();
    // Needed before the next test, as notStartedReason returns nullopt until it is set.
    scanHasEnded = true;
    // A store that failed before the first read is why the scan did not start: the summary says so.
    if (failure && !notStartedReason()) {
        const auto& f = *failure;
        // No file name when the store itself could not be prepared.
        const std::string what = f.filename.empty() ? f.reason : f.filename + ": " + f.reason;
        runAlert(localized("store_failed") + " " + what + ". " + localized("store_failed_kept") + " " +
                     std::to_string(f.filesKept) + ", " + localized("store_failed_reached") + " " +
                     number(f.sectorsScanned) + ". " + localized("store_failed_where") + " " + storePath.string(),
                 kAlertDataFailure);
    }
    if (outcome.end == ScanEnd::sourceEnded)
        runAlert(localized("source_ended_early") + " " + number(outcome.sectorsScanned) + "/" +
                     number(static_cast<double>(blockCount)) + ".",
                 kAlertFailure);
    if (outcome.end == ScanEnd::deviceLost)
        runAlert(localized("device_lost") + " (" + outcome.lostReason + "). " + localized("sectors_scanned") + ": " +
                     number(outcome.sectorsScanned) + "/" + number(static_cast<double>(blockCount)) + ". " +
                     localized("device_lost_kept"),
                 kAlertFailure);
    summary();
    wizard.backButton->setEnabled(true);
    w.resumeBtn->setEnabled(false);
    w.stopBtn->setEnabled(false);
    emit ended();
}

std::optional<std::string> scanJob::notStartedReason() const {
    // Reaching the device's end counts as read even with 0 sectors. With 0 sectors and another
    // end, the store's failure is the reason if there is one, otherwise the text for a stopped
    // scan.
    if (!scanHasEnded || outcome.sectorsScanned > 0 || outcome.end == ScanEnd::deviceEnd) return std::nullopt;
    if (const auto& f = outcome.failure) return f->filename.empty() ? f->reason : f->filename + ": " + f->reason;
    return localized("scan_not_started_stopped");
}

void scanJob::summary() {
    if (isRunning()) return;
    const std::size_t count = filesHandedOver;
    wizard.nextButton->setEnabled(count > 0);
    if (summaryShown) return;
    summaryShown = true;
    if (const auto reason = notStartedReason()) {
        // Not an empty drive: nothing of it was searched.
        runAlert(localized("scan_not_started") + " " + *reason + ". " + localized("scan_not_started_nothing_read"),
                 kAlertFailure);
    } else if (count > 0) {
        std::string text =
            localized("scan_completed") + " " + std::to_string(count) + " " + localized("scan_completed_explanation");
        // A failing drive: how many files hold sectors that could not be read.
        if (outcome.filesWithUnreadableSectors > 0)
            text += " " + std::to_string(outcome.filesWithUnreadableSectors) + " " + localized("scan_unreadable_files");
        if (outcome.notReadSectors > 0)
            text += " " + localized("scan_not_read_sectors") + " " + std::to_string(outcome.notReadSectors) + ".";
        runAlert(text, kAlertMessage);
    } else {
        runAlert(localized("no_files_detected"), kAlertMessage);
    }
}

void scanJob::setProgressValue(double sectors) { w.progressBar->setValue(static_cast<int>(sectors / progressScale)); }

void scanJob::showHandedOver() {
    auto got = mailbox.take();
    // Handled before the progress, which setProgressValue divides by the scale set here.
    if (got.progressMaximum) {
        progressMaximum = *got.progressMaximum;
        // The bar takes an int, so a larger maximum is scaled down to INT_MAX: with 4294967294
        // sectors the scale is 2, and 1000000 sectors become step 500000.
        progressScale = progressMaximum > INT_MAX ? progressMaximum / INT_MAX : 1.0;
        w.progressBar->setRange(0, static_cast<int>(progressMaximum / progressScale));
    }
    if (got.progress) {
        const auto& p = *got.progress;
        blockCount = p.blockCount;
        setProgressValue(p.sectorsScanned);
        w.sectorsScannedTextField->setText(
            qs(sectorsScannedLabel(localized("sectors_scanned"), p.sectorsScanned, static_cast<double>(p.blockCount))));
        w.badSectorsTextField->setText(qs(badSectorsLabel(localized("bad_sectors"), p.badSectors)));
        w.completionTextField->setText(qs(completionLabel(localized("est_completion"), p.remainingSeconds)));
    }
    if (!got.records.empty()) {
        // The sum over the batches decides the summary and the Next button; the label below shows
        // the newest file's number instead.
        filesHandedOver += got.records.size();
        emit filesFound(got.records);
        w.fileFoundTextField->setText(qs(localized("file_found") + ": " + std::to_string(got.records.back().number)));
        w.fileFoundTable->scrollToBottom();
    }
    // Sent after filesFound, so a file found and named in the same hand-over reaches listeners
    // before its name does.
    if (!got.named.empty()) emit filesNamed(got.named);
    // Kept until scanEnded reports it: a later hand-over without a failure does not clear it.
    if (got.failure) failure = got.failure;
}

void scanJob::timerFired() {
    showHandedOver();
    w.fileFoundTable->viewport()->update();
    for (QWidget* widget : {static_cast<QWidget*>(w.progressBar), static_cast<QWidget*>(w.sectorsScannedTextField),
                            static_cast<QWidget*>(w.completionTextField), static_cast<QWidget*>(w.badSectorsTextField),
                            static_cast<QWidget*>(w.fileFoundTextField), wizard.tabs})
        if (widget) widget->update();
}

void scanJob::stopAndWait() {
    if (!worker.joinable()) return;
    // A pause is lifted too, so that a sleeping scan can go on to notice the lowered action flag
    // and the join can return. A scanEnded still queued afterwards finds nothing joinable and does
    // nothing.
    flags.sleeping = false;
    flags.action = false;
    worker.join();
    dProcs.reset();
}
