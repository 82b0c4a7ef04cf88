/*
 * Fills a combo box with drives and disk images and keeps it in step with what is attached. A
 * drive source turns the image list into rows and volumes, and a row's tag is the index of its
 * volume, or negative for a row without one. Tags therefore hold only for the list they were
 * rendered from, and the pop-up and the shown list are replaced together. Drive events and a newly
 * picked image both end in volumesChanged, which hands the new volumes to listeners.
 */
#include "devices/ui/drivesPopupController.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFont>
#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QStandardItemModel>

#include <algorithm>
#include <filesystem>

#include "devices/drive_watch.h"
#include "platform/card_text.h"
#include "platform/device_settings.h"
#include "platform/invoking_user.h"
#include "platform/localized.h"
#include "views/userPlaces.h"

void renderDriveList(QComboBox* popup, const DriveList& list) {
    auto* model = new QStandardItemModel(popup);
    const std::filesystem::path& sysfs = platform::deviceSettings().sysfsRoot;
    for (const DriveItem& entry : list.items) {
        // Titles carry the volume labels of the cards.
        std::string title = platform::neutralisedCardText(entry.title);
        // A tag is checked against the volumes before it is used as an index; headings and the
        // prompt fall through with their plain title.
        if (entry.tag >= 0 && static_cast<std::size_t>(entry.tag) < list.volumes.size())
            title += driveEntryDetail(list.volumes[static_cast<std::size_t>(entry.tag)], sysfs);
        // With nothing to choose, the prompt says what to do.
        else if (&entry == &list.items.front() && list.volumes.empty())
            title = platform::localized("no_drive_found");
        auto* item = new QStandardItem(QString::fromStdString(title));
        // selectedDriveTag and selectVolume read the tag back from this same role.
        item->setData(entry.tag, Qt::UserRole);
        Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        if (!entry.enabled) flags = Qt::NoItemFlags;
        item->setFlags(flags);
        if (entry.bold) {
            QFont font = popup->font();
            font.setBold(true);
            font.setPointSizeF(10.0);  // headings: bold, black, 10 points
            item->setFont(font);
            item->setForeground(Qt::black);
        }
        model->appendRow(item);
    }
    popup->setModel(model);  // deletes the model it owned before
    popup->setCurrentIndex(list.items.empty() ? -1 : 0);
}

int selectedDriveTag(const QComboBox* popup) {
    const QVariant tag = popup->currentData(Qt::UserRole);
    // No current row gives an invalid QVariant, whose toInt would be 0, the tag of the first
    // volume; hence the explicit -1.
    return tag.isValid() ? tag.toInt() : -1;
}

// Builds no list yet: the pop-up is first filled by rebuildList, or by the refresh in
// followDrives.
drivesPopupController::drivesPopupController(QComboBox* popup, QWidget* mainWindow,
                                             std::vector<std::string> startImages, AlertFn runAlert, QObject* parent)
    : QObject(parent),
      popup(popup),
      mainWindow(mainWindow),
      images(std::move(startImages)),
      runAlert(std::move(runAlert)),
      driveSource([](const std::vector<std::string>& diskImages) { return findVolumes(diskImages); }) {}

drivesPopupController::~drivesPopupController() = default;

// Starts again at the first row, dropping the user's choice, and does not emit volumesChanged;
// that is left to the caller.
VolumeList drivesPopupController::rebuildList() {
    shown = driveSource(images);
    renderDriveList(popup, shown);
    return shown.volumes;
}

void drivesPopupController::refreshKeepingChoice() {
    DriveList list = driveSource(images);
    // An unchanged list leaves the pop-up untouched and sends no signal.
    if (list.items == shown.items && list.volumes == shown.volumes) return;
    // The tag belongs to the old list, so the record is copied out before anything is replaced. If
    // a new drive is listed ahead of the chosen one, its tag may go from 1 to 2, and only the
    // record still finds it. When the chosen volume is gone, the first row stays selected.
    const int tag = selectedDriveTag(popup);
    std::optional<VolumeRecord> chosen;
    if (tag >= 0 && tag < static_cast<int>(shown.volumes.size())) chosen = shown.volumes[tag];
    {
        // The pop-up passes through the prompt on its way back to the choice: those who
        // follow its selection hear once, through volumesChanged.
        const QSignalBlocker quiet(popup);
        renderDriveList(popup, list);
        // By the whole record: another card put into the same reader has the path but not the name.
        if (chosen) selectVolume(list.volumes, [&](const VolumeRecord& v) { return v == *chosen; });
    }
    // Stored before the signal goes out, so a listener that calls back in meets the list the
    // pop-up already shows.
    shown = std::move(list);
    emit volumesChanged(shown.volumes);
}

void drivesPopupController::followDrives(bool on) {
    if (!on) {
        // The notifier goes first, since it listens on the descriptor obtained from the watch.
        watchNotifier.reset();
        watch.reset();
        return;
    }
    if (watch) return;
    // Watching first: a drive that comes while the list is built is not missed.
    watch = std::make_unique<DriveWatch>();
    // Without a usable descriptor there are no automatic updates, but the refresh below still runs
    // once.
    if (watch->fd() >= 0) {
        watchNotifier = std::make_unique<QSocketNotifier>(watch->fd(), QSocketNotifier::Read);
        connect(watchNotifier.get(), &QSocketNotifier::activated, this, [this] {
            if (watch->drain()) refreshKeepingChoice();
        });
    }
    // Catches up with changes made while nothing was watching; listeners hear of it only if the
    // list differs.
    refreshKeepingChoice();
}

// Selects the first row whose volume satisfies the test, and leaves the selection alone when none
// does. The volumes must be those the pop-up was last rendered from, or the tags would point at
// other records.
bool drivesPopupController::selectVolume(const VolumeList& volumes,
                                         const std::function<bool(const VolumeRecord&)>& which) {
    for (int row = 0; row < popup->count(); ++row) {
        const int tag = popup->itemData(row, Qt::UserRole).toInt();
        if (tag >= 0 && tag < static_cast<int>(volumes.size()) && which(volumes[tag])) {
            popup->setCurrentIndex(row);
            return true;
        }
    }
    return false;
}

void drivesPopupController::addDiskImage() {
    // One picker at a time: open() returns at once, so this can be called again while the dialog
    // is still up.
    if (openPicker) return;
    openPicker = new QFileDialog(mainWindow, QString::fromStdString(platform::localized("add_disk_image_title")));
    openPicker->setFileMode(QFileDialog::ExistingFile);
    // The user's own files, not the program's working folder.
    showUsersPlaces(openPicker, platform::invokingUser().home);
    openPicker->setNameFilters(
        {QString::fromStdString(platform::localized("disk_image_filter")) +
             QStringLiteral(" (*.img *.iso *.dd *.raw *.bin *.dmg)"),
         QString::fromStdString(platform::localized("all_files_filter")) + QStringLiteral(" (*)")});
    openPicker->setAttribute(Qt::WA_DeleteOnClose);
    // Runs on acceptance and on cancelling alike. The files are read before the pointer is
    // cleared, and clearing it lets the picker be opened again; the dialog deletes itself on
    // close.
    connect(openPicker, &QFileDialog::finished, this, [this](int result) {
        const QStringList chosen = openPicker->selectedFiles();
        openPicker = nullptr;
        if (result == QDialog::Accepted && !chosen.isEmpty()) {
            if (auto volumes = imageChosen(chosen.first())) emit volumesChanged(*volumes);
        }
    });
    openPicker->open();
}

std::optional<VolumeList> drivesPopupController::imageChosen(const QString& path) {
    std::error_code ec;
    std::filesystem::path file = std::filesystem::absolute(path.toStdString(), ec);
    // One spelling per path, so that /a/b/../card.img and /a/card.img count as the same image.
    // This is done on the text alone: links are not resolved, and two links to one file remain two
    // images. If no absolute path can be made, the path is used as given.
    const std::string image = (ec ? std::filesystem::path(path.toStdString()) : file.lexically_normal()).string();
    // A refused image leaves the image list and the pop-up as they were, and the empty result
    // keeps addDiskImage from emitting.
    if (auto problem = diskImageProblem(image)) {
        runAlert(*problem, kAlertFailure);
        return std::nullopt;
    }
    // An image already listed is not added twice, but the list is still rebuilt and its row
    // selected.
    if (std::find(images.begin(), images.end(), image) == images.end()) images.push_back(image);
    VolumeList volumes = rebuildList();
    selectVolume(volumes, [&](const VolumeRecord& v) { return v.path == image; });
    return volumes;
}
