/*
 * Runs one image copy on behalf of the window. A request goes through start, which may first ask
 * about resuming, to begin, which opens the session, fills the page and starts the worker thread.
 * The worker leaves progress and a copy of the map in the mailbox, and a timer on the main thread
 * draws them. When the copy returns, a queued call brings imagingEnded to the main thread, which
 * joins the worker, shows the options page again and tells the result. A joinable worker marks a
 * copy in hand; until the join, outcome, imageClosed and the session's map are the worker's to
 * change.
 */
#include "imaging/ui/imagingJob.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "imaging/ui/imagingPageView.h"
#include "platform/card_text.h"
#include "platform/diagnostics.h"
#include "platform/home_path.h"
#include "platform/invoking_user.h"
#include "platform/localized.h"
#include "platform/user_access.h"
#include "ui_imagingPageView.h"
#include "views/imagingStrip.h"

using platform::localized;

namespace {

constexpr int kShowEveryMs = 250;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Rounds up, so a partial last sector counts as one: 513 bytes in sectors of 512 give 2, and 0
// bytes give 0. blockSize must not be zero.
std::string sectors(std::uint64_t bytes, std::uint32_t blockSize) {
    return std::to_string((bytes + blockSize - 1) / blockSize);
}

// "card-202612171405.img" in the invoking user's home, for the local time now.
std::filesystem::path defaultImagePath() {
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M", &local);
    return platform::invokingUser().home / ("card-" + std::string(stamp) + ".img");
}

// lstat does not follow links, so a link whose target is gone still counts as there.
bool there(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

imagingJob::imagingJob(const ImagingWidgets& widgets, const VolumeList& volumes, AlertFn runAlert, QObject* parent)
    : QObject(parent), w(widgets), page(widgets.imagingPage->form()), volumes(volumes), runAlert(std::move(runAlert)) {
    timer = new QTimer(this);
    timer->setInterval(kShowEveryMs);
    connect(timer, &QTimer::timeout, this, &imagingJob::timerFired);
    connect(w.drivesPopup, &QComboBox::currentIndexChanged, this, &imagingJob::driveChanged);
    connect(w.imageFirstBox, &QCheckBox::toggled, this, [this](bool on) {
        // Only an empty field is filled: a path already typed survives unticking and ticking the
        // box.
        if (on && w.imagePathField->text().isEmpty()) w.imagePathField->setText(qs(defaultImagePath().string()));
        updatePlaceControls();
    });
    connect(w.imagePathBtn, &QPushButton::clicked, this, &imagingJob::chooseImagePlace);
    connect(page.imagingStopBtn, &QPushButton::clicked, this, &imagingJob::stopImaging);
    // The signals tell only of later changes, so the state for the drive chosen at the start is
    // set here.
    driveChanged();
}

// The worker uses this object, and destroying a joinable std::thread ends the program, so the
// thread is joined first.
imagingJob::~imagingJob() { stopAndWait(); }

bool imagingJob::wanted() const { return w.imageFirstBox->isEnabled() && w.imageFirstBox->isChecked(); }

void imagingJob::driveChanged() {
    const QVariant tag = w.drivesPopup->currentData(Qt::UserRole);
    // An entry without a tag becomes -1, which the range check below turns into "no whole disk",
    // as it does a tag past the end of the list.
    const int index = tag.isValid() ? tag.toInt() : -1;
    const bool wholeDisk =
        index >= 0 && index < static_cast<int>(volumes.size()) && volumes[static_cast<std::size_t>(index)].wholeDisk;
    w.imageFirstBox->setEnabled(wholeDisk);
    if (!wholeDisk) w.imageFirstBox->setChecked(false);
    // Needed even though unticking the box also leads here: toggled is not sent when the box was
    // already unticked.
    updatePlaceControls();
}

void imagingJob::updatePlaceControls() {
    w.imagePathField->setEnabled(wanted());
    w.imagePathBtn->setEnabled(wanted());
}

std::filesystem::path imagingJob::imagePath() const {
    return platform::expandHome(w.imagePathField->text().toStdString());
}

void imagingJob::chooseImagePlace() {
    if (openPicker) return;
    openPicker = new QFileDialog(w.mainWindow, qs(localized("choose_image_title")));
    openPicker->setAcceptMode(QFileDialog::AcceptSave);
    // Nothing is ever overwritten: an image that is there is offered to be gone on with.
    openPicker->setOption(QFileDialog::DontConfirmOverwrite);
    // The user's own files, not the program's working folder.
    openPicker->setDirectory(qs(platform::invokingUser().home.string()));
    const std::filesystem::path current = imagePath();
    // Only the file name is taken from the field; the chooser still opens in the home folder. An
    // empty field offers the dated default name.
    openPicker->selectFile(qs((current.empty() ? defaultImagePath() : current).filename().string()));
    openPicker->setAttribute(Qt::WA_DeleteOnClose);
    connect(openPicker, &QFileDialog::finished, this, [this](int result) {
        const QStringList chosen = openPicker->selectedFiles();
        // The dialog deletes itself once closed, so the pointer is dropped here, after the choice
        // is read. That also lets chooseImagePlace open a new one.
        openPicker = nullptr;
        if (result == QDialog::Accepted && !chosen.isEmpty()) w.imagePathField->setText(chosen.first());
    });
    openPicker->open();
}

void imagingJob::start(const VolumeRecord& drive) {
    if (isRunning() || askedDrive) return;  // one copy, one question at a time
    const std::filesystem::path asked = imagePath();
    if (asked.empty()) {
        runAlert(localized("image_name_empty"), kAlertMessage);
        return;
    }
    // An image beside its map is the copy of an earlier run, perhaps of this very drive: the
    // user decides whether it goes on. Whether the map fits it is the core's check.
    if (there(asked) && there(defaultMapPath(asked))) {
        // Kept before the alert is raised, so that the answer finds the drive even if it comes
        // while runAlert is still running.
        askedDrive = drive;
        runAlert(localized("imaging_resume") + "\n" + asked.string(), kAlertImagingResume);
        return;
    }
    begin(drive);
}

void imagingJob::resumeAnswered(bool goOn) {
    const std::optional<VolumeRecord> drive = std::move(askedDrive);
    // Moving from an optional leaves it holding a value. Without the reset, start would take the
    // question as still open and refuse every later request.
    askedDrive.reset();
    if (goOn && drive) begin(*drive);
}

void imagingJob::begin(const VolumeRecord& drive) {
    if (isRunning()) return;
    std::error_code ec;
    // Made absolute and freed of ".." by its text alone, so that parent_path names the real
    // parent: /home/u/x/../card.img becomes /home/u/card.img, whose folder is /home/u.
    const std::filesystem::path asked = std::filesystem::absolute(imagePath(), ec).lexically_normal();
    // The window runs elevated: the image goes only where its user could have put it.
    const platform::InvokingUser user = platform::invokingUser();
    if (const int error = platform::userFolderAccess(user, asked.parent_path()); error != 0) {
        runAlert(localized("imaging_refused") + " " + asked.parent_path().string() + " " + localized("dest_no_access") +
                     " " + user.name + ": " + std::strerror(error),
                 kAlertFailure);
        return;
    }
    // Made before the session, which opens the drive through it, and kept until finish has closed
    // the drive with it. A refused session lets it go at once.
    dProcs = std::make_unique<diskProcs>(platform::systemDiagnostics());
    ImagingProblem problem;
    session = openImagingSession({drive.path, asked, std::nullopt, {}}, *dProcs, problem);
    if (!session) {
        if (problem.refusal == ImagingRefusal::sourceNotOpened) {
            std::string message = localized("imaging_open_failed") + " " + drive.path;
            if (problem.error != 0) message += ": " + std::string(std::strerror(problem.error));
            runAlert(message, kAlertFailure);
        } else {
            const std::string why = problem.refusal == ImagingRefusal::notImageable
                                        ? "the drive " + drive.path + " is " + kNotScannable
                                        : problem.reason;
            runAlert(localized("imaging_refused") + " " + why, kAlertFailure);
        }
        dProcs.reset();
        return;
    }
    // These are copied out of the session because imagingEnded resets it before it words its
    // messages.
    blockSize = session->geometry.blockSize;
    image = asked;
    mapPath = session->mapPath;
    const ImagingTarget& target = session->target;

    page.imagingDriveTextField->setText(qs(localized("drive") + ": " + platform::neutralisedCardText(drive.name)));
    page.imagingTargetTextField->setText(qs(localized("imaging_into") + " " + image.string()));
    // Taken from the map, so a resumed copy shows at once what earlier runs achieved. Whatever is
    // neither finished nor bad counts as left: of 1000 bytes with 700 finished and 100 bad, 200
    // are left.
    ImagingProgress before;
    before.totalBytes = target.map.size();
    before.finishedBytes = target.map.bytesWith(AreaStatus::finished);
    before.badBytes = target.map.bytesWith(AreaStatus::bad);
    before.leftBytes = before.totalBytes - before.finishedBytes - before.badBytes;
    // Reads the session's map without a lock, which is possible only before the worker starts.
    show(before, target.map);
    page.imagingStopBtn->setEnabled(true);
    w.backButton->setEnabled(false);
    w.nextButton->setEnabled(false);
    w.tabs->setCurrentWidget(w.imagingPage);

    if (!session->settingProblem.empty()) dProcs->diagnostics().log(session->settingProblem);
    // Set before the thread starts: a stop in an earlier run leaves the flag false, and the new
    // copy would begin with it.
    keepGoing = true;
    timer->start();
    worker = std::thread([this] {
        // Runs on this thread, between two steps of the copy: the map is not changing under it.
        const auto progress = [this](const ImagingProgress& p) {
            // Progress and map are put in under one lock, so the page never pairs one with an
            // older other. A pair not yet fetched is replaced, so a slow page skips states and
            // nothing piles up.
            std::lock_guard<std::mutex> lock(mailbox.mutex);
            mailbox.progress = p;
            mailbox.map = session->target.map;
        };
        outcome = copyToImage(session->setup(progress), session->target.map, keepGoing);
        // Some write errors are reported only on closing, so the result is kept for imagingEnded,
        // which can still turn the outcome into a failure.
        imageClosed = ::close(session->target.imageFd) == 0;
        // Queued to the main thread, because imagingEnded changes widgets and joins this thread,
        // which cannot join itself.
        QMetaObject::invokeMethod(this, &imagingJob::imagingEnded, Qt::QueuedConnection);
    });
}

void imagingJob::stopImaging() {
    // This only asks; the page and the buttons change back when imagingEnded arrives.
    keepGoing = false;
    page.imagingStopBtn->setEnabled(false);
}

// Blocks until the copy returns. An imagingEnded already queued then finds no thread to join and
// does nothing, so neither an alert nor a signal follows.
void imagingJob::stopAndWait() {
    keepGoing = false;
    finish();
}

bool imagingJob::finish() {
    if (!worker.joinable()) return false;
    // The join comes first, since the worker may still be using the drive. The session stays,
    // because imagingEnded still needs its map.
    worker.join();
    timer->stop();
    dProcs->driveClose(session->sourceFd);
    dProcs.reset();
    return true;
}

void imagingJob::timerFired() {
    std::optional<ImagingProgress> progress;
    std::optional<ImagingMap> map;
    {
        // The lock covers only the swaps, so drawing does not hold up the copy. They leave the
        // mailbox empty, and a tick with nothing new draws nothing.
        std::lock_guard<std::mutex> lock(mailbox.mutex);
        progress.swap(mailbox.progress);
        map.swap(mailbox.map);
    }
    if (progress && map) show(*progress, *map);
}

void imagingJob::show(const ImagingProgress& p, const ImagingMap& map) {
    page.imagingMapStrip->setMap(map);
    char percent[16];
    // A source of zero bytes shows 100.0 instead of dividing by zero; 5 of 8 bytes show 62.5.
    std::snprintf(
        percent, sizeof percent, "%.1f",
        p.totalBytes ? 100.0 * static_cast<double>(p.finishedBytes) / static_cast<double>(p.totalBytes) : 100.0);
    page.imagingStatusTextField->setText(qs(localized("imaging_pass") + " " + std::to_string(p.pass) + ": " + percent +
                                            " % " + localized("imaging_copied") + ", " +
                                            sectors(p.badBytes, blockSize) + " " + localized("imaging_bad") + ", " +
                                            sectors(p.leftBytes, blockSize) + " " + localized("imaging_to_try")));
    // A negative value means that no estimate is known.
    if (p.secondsLeft < 0) {
        page.imagingLeftTextField->setText(qs(localized("imaging_time_unknown")));
    } else {
        const auto s = static_cast<long long>(p.secondsLeft);
        char left[32];
        // Hours, minutes and seconds: 3725 gives 1:02:05.
        std::snprintf(left, sizeof left, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
        page.imagingLeftTextField->setText(qs(localized("imaging_time_left") + " " + left));
    }
}

void imagingJob::imagingEnded() {
    if (!finish()) return;  // already ended (stopAndWait at termination)
    ImagingProgress last = outcome.last;
    last.secondsLeft = 0;
    show(last, session->target.map);
    // Taken out before the session goes, for the count of unread sectors below.
    const ImagingMap map = std::move(session->target.map);
    session.reset();
    page.imagingStopBtn->setEnabled(false);
    w.backButton->setEnabled(true);
    w.nextButton->setEnabled(true);
    w.tabs->setCurrentWidget(w.optionsPage);

    const std::string kept = localized("imaging_failed_kept") + " " + mapPath.string();
    // A failed close overrides even a complete copy, so that such an image is not announced. A
    // write failure already found keeps its own, closer reason.
    if (!imageClosed && outcome.end != ImagingEnd::writeFailed) {
        outcome.end = ImagingEnd::writeFailed;
        outcome.reason = "the image " + image.string() + " could not be written to its end";
    }
    switch (outcome.end) {
        case ImagingEnd::complete: {
            // Everything not finished counts, not only the areas marked bad. The image is still
            // handed on; the alert just tells how much is lacking.
            const std::uint64_t unread = map.size() - map.bytesWith(AreaStatus::finished);
            if (unread > 0)
                runAlert(sectors(unread, blockSize) + " " + localized("imaging_unread") + " " + mapPath.string(),
                         kAlertMessage);
            // Unticked before the signal, so that wanted() is already false for whoever handles
            // imageMade.
            w.imageFirstBox->setChecked(false);
            emit imageMade(qs(image.string()));
            break;
        }
        case ImagingEnd::stopped: runAlert(localized("imaging_stopped") + " " + mapPath.string(), kAlertMessage); break;
        case ImagingEnd::deviceLost:
        case ImagingEnd::writeFailed: {
            const std::string mapBehind = mapBehindText(outcome, mapPath.string(), blockSize);
            runAlert(localized("imaging_failed") + " " + outcome.reason + ". " +
                         (mapBehind.empty() ? kept : mapBehind + ". " + kept),
                     kAlertFailure);
            break;
        }
    }
    emit ended();
}
