#pragma once
// The main-thread side of a scan: starts the carving loop on its own thread, pauses,
// resumes and stops it, and shows its progress and its end. The scan thread never touches
// a widget: it hands progress and found files over through a locked mailbox, which the
// one-second redraw timer (timerFired) empties onto the scan page.
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/format_record.h"
#include "devices/disk_procs.h"
#include "devices/volume_record.h"
#include "scan/carving_loop.h"
#include "scan/scan_sink.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QWidget;

namespace results {
class foundFileTableModel;
}

struct ScanWidgets {
    QComboBox* drivesPopup = nullptr;       // item data (Qt::UserRole): index into volumes, -1 for none
    QLineEdit* destFolderField = nullptr;
    QLineEdit* fileTypesEditField = nullptr;
    QLabel* driveTextField = nullptr;
    QLabel* storageSizeTextField = nullptr;
    QLabel* sectorsScannedTextField = nullptr;
    QLabel* completionTextField = nullptr;
    QLabel* badSectorsTextField = nullptr;
    QLabel* fileFoundTextField = nullptr;
    QTableView* fileFoundTable = nullptr;
    QPushButton* resumeBtn = nullptr;
    QPushButton* stopBtn = nullptr;
    QPushButton* backButton = nullptr;
    QPushButton* nextButton = nullptr;
    QProgressBar* progressBar = nullptr;
    QWidget* tabs = nullptr;
};

// The scan page's drive label: the drive's title (cut to 10 characters and "..." when
// longer) and the file types looked for.
QString driveLabel(const QString& driveTitle, const QString& fileTypes);

// Collects what the scan thread reports until the main thread takes it.
class scanMailbox : public ScanSink {
public:
    struct Contents {
        std::optional<double> progressMaximum;
        std::optional<ScanProgress> progress;
        std::vector<FoundFileRecord> records;
        std::optional<CarvingFailure> failure;
    };

    void scanStarted(double progressMaximum) override;
    void progressChanged(const ScanProgress& progress) override;
    void fileFound(const FoundFileRecord& record) override;
    void carvingFailed(const CarvingFailure& failure) override;

    // Everything reported since the last take.
    Contents take();

private:
    std::mutex mutex;
    Contents pending;
};

class scanJob : public QObject {
    Q_OBJECT
public:
    using AlertFn = std::function<void(const std::string& message, int type)>;

    // flags, table, volumes and choosenFileTypes belong to the controller and outlive the job.
    scanJob(const ScanWidgets& widgets, ScanFlags& flags, results::foundFileTableModel& table,
            const VolumeList& volumes, const FormatList& choosenFileTypes, AlertFn runAlert,
            QObject* parent = nullptr);
    ~scanJob() override;

    // Starts a scan of the drive chosen in the pop-up. False when none started (a scan is
    // still running, or the drive could not be opened: the pause and stop buttons are then
    // disabled again and the caller stays on its page).
    bool doRealWork();
    // The pause/resume toggle; its title tells which state it is in.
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
    // Stops a running scan and waits for its thread (used before the store is removed).
    void stopAndWait();

    void setRedrawTableNeeded(bool flag) { redrawTableNeeded = flag; }
    void setRescrollTableNeeded(bool flag) { rescrollTableNeeded = flag; }
    // Where the scan puts its carved files: the run's temporary store, which the controller
    // owns. Until it is set a scan is refused for want of a store.
    void setStorePath(const std::filesystem::path& store) { storePath = store; }
    const std::filesystem::path& store() const { return storePath; }

signals:
    // The scan has ended and its summary has been shown.
    void ended();

private:
    void showHandedOver();
    void setProgressValue(double sectors);
    void warnAboutFreeSpace(const StorageInfo& info);
    const VolumeRecord* chosenVolume() const;
    // The reason why the last ended scan read nothing (a store that could not be prepared, a
    // stop before the first read), or nullopt when it read the drive.
    std::optional<std::string> notStartedReason() const;

    ScanWidgets w;
    ScanFlags& flags;
    results::foundFileTableModel& table;
    const VolumeList& volumes;
    const FormatList& choosenFileTypes;
    AlertFn runAlert;
    std::filesystem::path storePath;  // empty until setStorePath

    std::unique_ptr<diskProcs> dProcs;
    std::unique_ptr<carvingLoop> loop;
    scanMailbox mailbox;
    TaskHandle task;
    std::thread worker;
    std::optional<CarvingFailure> failure;
    ScanOutcome outcome;          // written by the scan thread before it posts scanEnded
    bool scanHasEnded = false;    // outcome is the last scan's, read on the main thread
    bool summaryShown = false;    // the end-of-scan alert of the last scan
    std::string destFolder;

    std::uint64_t blockCount = 0;   // of the device being scanned, as the scan reported it
    double progressMaximum = 0;
    double progressScale = 1;     // sectors per step of the bar: a bar holds an int
    bool redrawTableNeeded = false;
    bool rescrollTableNeeded = true;
};
