#include "scan/ui/scanJob.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "devices/ui/drivesPopup.h"
#include "platform/diagnostics.h"
#include "platform/home_path.h"
#include "platform/localized.h"
#include "platform/temp_dir.h"
#include "results/ui/foundFileTableModel.h"
#include "scan/scan_labels.h"
#include "scan/store_room.h"

using platform::localized;

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

std::string number(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    return buffer;
}

// Free space of the file system that holds path, in whole mebibytes; 0 when unknown.
std::int64_t freeMebibytes(const std::filesystem::path& path) {
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) != 0) return 0;
    const std::uint64_t bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    return static_cast<std::int64_t>(bytes >> 20);
}

dev_t deviceOf(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

}  // namespace

QString driveLabel(const QString& driveTitle, const QString& fileTypes) {
    const QString shown = driveTitle.size() <= 10 ? driveTitle : driveTitle.left(10) + "...";
    return qs(localized("drive")) + ": " + shown + "    " + qs(localized("file_type_to_detect")) + ": " + fileTypes;
}

// --- hand-over from the scan thread ---------------------------------------------------

void scanMailbox::scanStarted(double maximum) {
    std::lock_guard lock(mutex);
    pending.progressMaximum = maximum;
}

void scanMailbox::progressChanged(const ScanProgress& progress) {
    std::lock_guard lock(mutex);
    pending.progress = progress;
}

void scanMailbox::fileFound(const FoundFileRecord& record) {
    std::lock_guard lock(mutex);
    pending.records.push_back(record);
}

void scanMailbox::carvingFailed(const CarvingFailure& failure) {
    std::lock_guard lock(mutex);
    pending.failure = failure;
}

scanMailbox::Contents scanMailbox::take() {
    std::lock_guard lock(mutex);
    Contents taken = std::move(pending);
    pending = {};
    return taken;
}

// --- the job ---------------------------------------------------------------------------

scanJob::scanJob(const ScanWidgets& widgets, ScanFlags& flags, results::foundFileTableModel& table,
                 const VolumeList& volumes, const FormatList& choosenFileTypes, AlertFn runAlert,
                 QObject* parent)
    : QObject(parent),
      w(widgets),
      flags(flags),
      table(table),
      volumes(volumes),
      choosenFileTypes(choosenFileTypes),
      runAlert(std::move(runAlert)) {}

scanJob::~scanJob() { stopAndWait(); }

const VolumeRecord* scanJob::chosenVolume() const {
    const int tag = selectedDriveTag(w.drivesPopup);
    if (tag < 0 || tag >= static_cast<int>(volumes.size())) return nullptr;
    return &volumes[static_cast<std::size_t>(tag)];
}

void scanJob::warnAboutFreeSpace(const StorageInfo& info) {
    const auto destination = platform::expandHome(destFolder);
    if (freeMebibytes(destination) < info.TotalSizeByte) runAlert(localized("no_enough_diskspace"), 0);
    // The carved files land in the temporary store first; where it lies on another file
    // system, that one must hold them too (a folder that does not exist yet is the
    // store's own error to report when the scan starts). Carving stops short of the store's
    // reserve of room and inodes: a file system already below it takes no file at all.
    const auto storeParent = storePath.parent_path();
    const dev_t storeDevice = deviceOf(storeParent);
    const auto room = storeRoomOf(storeParent);
    const bool belowReserve = room && lowRoomReason(*room);
    if (belowReserve ||
        (storeDevice != 0 && storeDevice != deviceOf(destination) && freeMebibytes(storeParent) < info.TotalSizeByte))
        runAlert(localized("no_enough_tempspace") + " " + storeParent.string(), 0);
}

bool scanJob::doRealWork() {
    if (isRunning()) return false;  // one scan at a time: a second one would empty the store under the first
    table.clear();
    scanHasEnded = false;
    summaryShown = false;
    w.resumeBtn->setEnabled(true);
    w.resumeBtn->setText(qs(localized("pause")));
    w.stopBtn->setEnabled(true);
    dProcs = std::make_unique<diskProcs>(platform::systemDiagnostics());
    destFolder = w.destFolderField->text().toStdString();
    failure.reset();

    const VolumeRecord* volume = chosenVolume();
    const std::string path = volume ? volume->path : std::string();
    const StorageInfo info = dProcs->getStorageSize(path).value_or(StorageInfo{});
    warnAboutFreeSpace(info);

    w.driveTextField->setText(driveLabel(w.drivesPopup->currentText(), w.fileTypesEditField->text()));
    w.storageSizeTextField->setText(qs(localized("storage_size") + ": " + info.mediaSize));
    w.sectorsScannedTextField->setText(
        qs(localized("sectors_scanned") + ": 0/" + number(static_cast<double>(info.blockCount))));
    w.completionTextField->setText(qs(localized("est_completion") + ": 00:00"));
    w.badSectorsTextField->setText(qs(localized("bad_sectors") + ": 0"));
    w.fileFoundTextField->setText(qs(localized("file_found") + ": 0"));

    errno = 0;
    const int fd = dProcs->driveOpen(path);
    if (fd == -1) {
        const int openError = errno;
        dProcs->diagnostics().log("open drive failed");
        // The user would otherwise look at a scan page that never moves.
        std::string message = localized("open_drive_failed") + " " + path;
        if (openError != 0) message += ": " + std::string(std::strerror(openError));
        runAlert(message, 0);
        w.resumeBtn->setEnabled(false);
        w.stopBtn->setEnabled(false);
        return false;
    }

    loop = std::make_unique<carvingLoop>(choosenFileTypes, flags, mailbox, *dProcs, dProcs->diagnostics(),
                                         storePath);
    loop->useEnds(carvingEnds::format);  // files end where their formats end
    task.cancelled = false;
    flags.action = true;
    w.nextButton->setEnabled(false);
    w.backButton->setEnabled(false);
    setProgressValue(0);
    worker = std::thread([this, fd] {
        outcome = loop->searchWait(ScanArgument{fd}, task);
        QMetaObject::invokeMethod(this, &scanJob::scanEnded, Qt::QueuedConnection);
    });
    return true;
}

void scanJob::resumeRecovering() {
    if (w.resumeBtn->text() == qs(localized("pause"))) {
        w.resumeBtn->setText(qs(localized("resume")));
        w.stopBtn->setEnabled(false);
        flags.sleeping = true;
    } else {
        w.resumeBtn->setText(qs(localized("pause")));
        w.stopBtn->setEnabled(true);
        flags.sleeping = false;
    }
}

void scanJob::stopRecovering() {
    flags.action = false;
    runAlert(localized("scan_stopped"), 3);
    w.stopBtn->setEnabled(false);
    w.resumeBtn->setEnabled(false);
}

void scanJob::scanEnded() {
    if (!worker.joinable()) return;  // already ended (stopAndWait at termination)
    worker.join();
    showHandedOver();
    // The bar's maximum has 100 sectors of headroom: a scan that read the whole device
    // shows a full bar, not 99 %.
    if (outcome.end == ScanEnd::deviceEnd && outcome.sectorsScanned >= static_cast<double>(blockCount))
        w.progressBar->setValue(w.progressBar->maximum());
    loop.reset();
    dProcs.reset();
    scanHasEnded = true;
    // A store that failed before the first read is why the scan did not start: the summary says so.
    if (failure && !notStartedReason()) {
        const auto& f = *failure;
        // No file name when the store itself could not be prepared.
        const std::string what = f.filename.empty() ? f.reason : f.filename + ": " + f.reason;
        runAlert(localized("store_failed") + " " + what + ". " + localized("store_failed_kept") +
                     " " + std::to_string(f.filesKept) + ", " + localized("store_failed_reached") + " " +
                     number(f.sectorsScanned) + ". " + localized("store_failed_where") + " " + storePath.string(),
                 0);
    }
    if (outcome.end == ScanEnd::sourceEnded)
        runAlert(localized("source_ended_early") + " " + number(outcome.sectorsScanned) + "/" +
                     number(static_cast<double>(blockCount)) + ".",
                 0);
    summary();
    w.backButton->setEnabled(true);
    w.resumeBtn->setEnabled(false);
    w.stopBtn->setEnabled(false);
    emit ended();
}

std::optional<std::string> scanJob::notStartedReason() const {
    if (!scanHasEnded || outcome.sectorsScanned > 0 || outcome.end == ScanEnd::deviceEnd) return std::nullopt;
    if (const auto& f = outcome.failure) return f->filename.empty() ? f->reason : f->filename + ": " + f->reason;
    return localized("scan_not_started_stopped");
}

void scanJob::summary() {
    if (isRunning()) return;
    const auto count = table.rowCount();
    w.nextButton->setEnabled(count > 0);
    if (summaryShown) return;
    summaryShown = true;
    if (const auto reason = notStartedReason()) {
        // Not an empty drive: nothing of it was searched.
        runAlert(localized("scan_not_started") + " " + *reason + ". " + localized("scan_not_started_nothing_read"), 0);
    } else if (count > 0) {
        runAlert(localized("scan_completed") + " " + std::to_string(count) + " " +
                     localized("scan_completed_explanation"),
                 0);
    } else {
        runAlert(localized("no_files_detected"), 0);
    }
}

void scanJob::setProgressValue(double sectors) {
    w.progressBar->setValue(static_cast<int>(sectors / progressScale));
}

void scanJob::showHandedOver() {
    auto got = mailbox.take();
    if (got.progressMaximum) {
        progressMaximum = *got.progressMaximum;
        progressScale = progressMaximum > INT_MAX ? progressMaximum / INT_MAX : 1.0;
        w.progressBar->setRange(0, static_cast<int>(progressMaximum / progressScale));
    }
    if (got.progress) {
        const auto& p = *got.progress;
        blockCount = p.blockCount;
        setProgressValue(p.sectorsScanned);
        w.sectorsScannedTextField->setText(qs(sectorsScannedLabel(localized("sectors_scanned"), p.sectorsScanned,
                                                                   static_cast<double>(p.blockCount))));
        w.badSectorsTextField->setText(qs(badSectorsLabel(localized("bad_sectors"), p.badSectors)));
        w.completionTextField->setText(qs(completionLabel(localized("est_completion"), p.remainingSeconds)));
    }
    if (!got.records.empty()) {
        table.append(got.records);
        w.fileFoundTextField->setText(qs(localized("file_found") + ": " + std::to_string(got.records.back().number)));
        if (rescrollTableNeeded && table.rowCount() > 0) w.fileFoundTable->scrollToBottom();
    }
    if (got.failure) failure = got.failure;
}

void scanJob::timerFired() {
    showHandedOver();
    if (redrawTableNeeded) w.fileFoundTable->viewport()->update();
    for (QWidget* widget : {static_cast<QWidget*>(w.progressBar), static_cast<QWidget*>(w.sectorsScannedTextField),
                            static_cast<QWidget*>(w.completionTextField), static_cast<QWidget*>(w.badSectorsTextField),
                            static_cast<QWidget*>(w.fileFoundTextField), w.tabs})
        if (widget) widget->update();
}

void scanJob::stopAndWait() {
    if (!worker.joinable()) return;
    flags.sleeping = false;
    flags.action = false;
    worker.join();
    showHandedOver();
    loop.reset();
    dProcs.reset();
}
