#pragma once
// The main-thread side of a scan: starts the carving loop on its own thread, pauses,
// resumes and stops it, and shows its progress and its end. The scan thread never touches
// a widget: it hands progress and found files over through a locked mailbox, which the
// one-second redraw timer (timerFired) empties onto the scan page. What to scan comes as a
// ScanRequest; the found files go on through filesFound, to whoever shows them.
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devices/disk_procs.h"
#include "platform/alert_types.h"
#include "scan/carving_loop.h"
#include "scan/scan_mailbox.h"
#include "scan/scan_request.h"

class QPushButton;
class QWidget;
class scanPageView;
namespace Ui {
class scanPageView;
}

// What a scan shows on: the scan page, and the wizard's buttons and pages.
struct ScanWidgets {
    // Its table is scrolled to the newest file; the table's model is not the job's.
    scanPageView* scanPage = nullptr;
    QPushButton* backButton = nullptr;
    QPushButton* nextButton = nullptr;
    QWidget* tabs = nullptr;
};

// The scan page's drive label: the drive's title (cut to 10 characters and "..." when
// longer) and the file types looked for.
QString driveLabel(const QString& driveTitle, const QString& fileTypes);

class scanJob : public QObject {
    Q_OBJECT
public:
    // flags belong to the controller and outlive the job.
    scanJob(const ScanWidgets& widgets, ScanFlags& flags, AlertFn runAlert, QObject* parent = nullptr);
    ~scanJob() override;

    // Starts a scan as asked. False when none started (a scan is still running, or the drive
    // could not be opened: the pause and stop buttons are then disabled again and the caller
    // stays on its page).
    bool doRealWork(ScanRequest request);
    // The pause/resume toggle: pauses the scan in hand, or resumes it when paused; the button's
    // title follows.
    void resumeRecovering();
    // Stops the scan after the chunk in hand; Back and Next stay disabled until the
    // scan thread has ended (scanEnded), so that no second scan can empty the store
    // under the first one.
    void stopRecovering();
    // Runs on the main thread once the carving loop has returned.
    void scanEnded();
    // The end-of-scan alert, shown once per scan; Next is enabled only when files were found.
    // Nothing happens while the scan thread still runs: scanEnded runs it once the table is
    // whole (the alert after a stop may be answered before that).
    void summary();
    // The redraw timer: shows what the scan thread handed over and redraws the page.
    void timerFired();

    // A scan thread exists (running, or finished but not yet ended on the main thread).
    bool isRunning() const { return worker.joinable(); }
    // Stops a running scan and waits for its thread (used before the store is removed, also
    // from an exit handler): no widget is touched, and what the scan handed over last is not shown.
    void stopAndWait();

    // Where the scan puts its carved files: the run's temporary store, which the controller
    // owns. Until it is set a scan is refused for want of a store.
    void setStorePath(const std::filesystem::path& store) { storePath = store; }
    const std::filesystem::path& store() const { return storePath; }

signals:
    // A new scan begins: the files of the last one are no longer its results.
    void scanBegins();
    // Files the scan has found since the last hand-over, in the order of their numbers.
    void filesFound(const std::vector<FoundFileRecord>& records);
    // Files found before, now with what the card's folders say of them (see ScanSink::filesNamed).
    void filesNamed(const std::vector<FoundFileRecord>& records);
    // The scan has ended and its summary has been shown.
    void ended();

private:
    void showHandedOver();
    void setProgressValue(double sectors);
    void warnAboutFreeSpace(const StorageInfo& info);
    // The reason why the last ended scan read nothing (a store that could not be prepared, a
    // stop before the first read), or nullopt when it read the drive.
    std::optional<std::string> notStartedReason() const;

    ScanWidgets wizard;
    const Ui::scanPageView& w;  // the scan page's form
    ScanFlags& flags;
    AlertFn runAlert;
    ScanRequest request;              // of the last scan
    std::filesystem::path storePath;  // empty until setStorePath

    std::unique_ptr<diskProcs> dProcs;
    scanMailbox mailbox;
    TaskHandle task;
    std::thread worker;
    std::optional<CarvingFailure> failure;
    ScanOutcome outcome;        // written by the scan thread before it posts scanEnded
    bool scanHasEnded = false;  // outcome is the last scan's, read on the main thread
    bool summaryShown = false;  // the end-of-scan alert of the last scan
    // The pause button has paused the scan in hand. Kept apart from the sleeping flag, which
    // the quit question also sets while it is open.
    bool paused = false;
    std::size_t filesHandedOver = 0;  // of the last scan

    std::uint64_t blockCount = 0;  // of the device being scanned, as the scan reported it
    double progressMaximum = 0;
    double progressScale = 1;  // sectors per step of the bar: a bar holds an int
};
