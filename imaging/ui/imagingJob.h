#pragma once
// The window's side of imaging a failing drive before it is scanned: the offer on the scan
// options page (for a physical drive), the place of the image, and the imaging page, which
// shows the map as a strip and the time left while the copy runs on its own thread. The
// copy is the core's (copyToImage); its thread never touches a widget: it leaves the map and
// the progress in a locked mailbox, which a timer on the main thread empties onto the page.
// A finished image goes on through imageMade, to be listed, chosen and scanned.
#include <QObject>
#include <QString>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "devices/disk_procs.h"
#include "devices/volume_record.h"
#include "imaging/imaging.h"
#include "imaging/imaging_session.h"
#include "imaging/imaging_target.h"
#include "platform/alert_types.h"

class QCheckBox;
class QComboBox;
class QFileDialog;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimer;
class QWidget;
class imagingPageView;
namespace Ui {
class imagingPageView;
}

struct ImagingWidgets {
    // On the scan options page.
    QComboBox* drivesPopup = nullptr;
    QCheckBox* imageFirstBox = nullptr;
    QLineEdit* imagePathField = nullptr;
    QPushButton* imagePathBtn = nullptr;
    QWidget* optionsPage = nullptr;
    imagingPageView* imagingPage = nullptr;
    // The wizard's.
    QStackedWidget* tabs = nullptr;
    QPushButton* backButton = nullptr;
    QPushButton* nextButton = nullptr;
    QWidget* mainWindow = nullptr;
};

class imagingJob : public QObject {
    Q_OBJECT
public:
    // volumes: the drive list's records, which the pop-up's tags index; they outlive the job.
    imagingJob(const ImagingWidgets& widgets, const VolumeList& volumes, AlertFn runAlert, QObject* parent = nullptr);
    ~imagingJob() override;

    // The chosen drive is a physical one and the user asked for its image first.
    bool wanted() const;
    // Offers the imaging for the drive now chosen, or takes the offer back.
    void driveChanged();
    // Opens the file chooser for the image, window-modal and without blocking.
    void chooseImagePlace();
    QFileDialog* picker() const { return openPicker; }
    // The image as the page's field names it (the invoking user's "~" expanded).
    std::filesystem::path imagePath() const;

    // Starts imaging drive into imagePath, or asks first whether to go on with the image and
    // map that are there (kAlertImagingResume; its answer comes to resumeAnswered). A refusal
    // is told and the wizard stays on the options page.
    void start(const VolumeRecord& drive);
    void resumeAnswered(bool goOn);
    // Stop on the imaging page: the copy ends after the read in hand; the image and its map are kept.
    void stopImaging();
    bool isRunning() const { return worker.joinable(); }
    // Stops a running copy and waits for its thread (at termination).
    void stopAndWait();
    // The timer: shows the map and the progress that the copy handed over.
    void timerFired();

signals:
    // The image is whole (as far as the drive could be read): path is the image file.
    void imageMade(const QString& path);
    // The copy has ended, whatever its outcome, and it has been told.
    void ended();

private:
    struct Mailbox {
        std::mutex mutex;
        std::optional<ImagingProgress> progress;
        std::optional<ImagingMap> map;
    };

    void begin(const VolumeRecord& drive);
    void imagingEnded();
    // Joins the copy's thread and closes the drive; false when no copy ran.
    bool finish();
    void show(const ImagingProgress& progress, const ImagingMap& map);
    void updatePlaceControls();

    ImagingWidgets w;
    const Ui::imagingPageView& page;  // the imaging page's form
    const VolumeList& volumes;
    AlertFn runAlert;
    QFileDialog* openPicker = nullptr;
    QTimer* timer = nullptr;                 // child of the job
    std::optional<VolumeRecord> askedDrive;  // waiting for the answer to the resume question

    // The copy in hand.
    std::unique_ptr<diskProcs> dProcs;
    std::optional<ImagingSession> session;
    std::uint32_t blockSize = 512;  // the session's, kept for the page after it ended
    std::filesystem::path image;
    std::filesystem::path mapPath;
    std::atomic<bool> keepGoing{false};
    std::thread worker;
    ImagingOutcome outcome;  // written by the copy's thread before it posts imagingEnded
    bool imageClosed = true;
    Mailbox mailbox;
};
