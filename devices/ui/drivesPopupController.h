#pragma once
// The drive pop-up of the scan-options page: renders the drive list into a combo box
// (item data = tag; headings disabled and bold), lets the user add disk image files,
// which stay listed for the rest of the session, and follows drives as they come and go
// while the page is shown.
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/drive_list.h"
#include "platform/alert_types.h"

class DriveWatch;
class QComboBox;
class QFileDialog;
class QSocketNotifier;
class QWidget;

// Puts the list's items into popup, replacing what it held; the prompt is selected.
void renderDriveList(QComboBox* popup, const DriveList& list);
// The tag of the selected item, -1 when none is selected.
int selectedDriveTag(const QComboBox* popup);

class drivesPopupController : public QObject {
    Q_OBJECT
public:
    // startImages: disk images listed from the start (a setting). runAlert shows a message
    // (kAlertFailure) on the main window.
    drivesPopupController(QComboBox* popup, QWidget* mainWindow, std::vector<std::string> startImages, AlertFn runAlert,
                          QObject* parent = nullptr);
    ~drivesPopupController() override;

    // Builds the list anew (the earlier choice is dropped) and returns its volumes.
    VolumeList rebuildList();
    // Where rebuildList finds the drives, given the listed images: the running system
    // (findVolumes) unless a test puts its own drives in.
    using DriveSource = std::function<DriveList(const std::vector<std::string>& diskImages)>;
    void setDriveSource(DriveSource source) { driveSource = std::move(source); }
    // Builds the list anew keeping the chosen drive while the same drive is listed; leaves the
    // pop-up alone when nothing changed. Tells volumesChanged when the list changed.
    void refreshKeepingChoice();
    // On (the options page is shown): refreshKeepingChoice now and whenever block devices
    // come or go; off: stops watching.
    void followDrives(bool on);
    // Opens a file picker, window-modal and without blocking; imageChosen takes the answer.
    void addDiskImage();
    // Adds path to the listed images: a refused file is told to the user. Returns the new
    // volumes when the image was added (and selects it), nothing otherwise.
    std::optional<VolumeList> imageChosen(const QString& path);
    // The picker while it is open (tests answer it).
    QFileDialog* picker() const { return openPicker; }
    const std::vector<std::string>& diskImages() const { return images; }

signals:
    // The volumes changed because an image was added or drives came or went.
    void volumesChanged(const VolumeList& volumes);

private:
    // Selects the first listed volume that which accepts; false when there is none.
    bool selectVolume(const VolumeList& volumes, const std::function<bool(const VolumeRecord&)>& which);

    QComboBox* popup;
    QWidget* mainWindow;
    std::vector<std::string> images;
    AlertFn runAlert;
    DriveSource driveSource;
    QFileDialog* openPicker = nullptr;
    DriveList shown;  // the list last built into the pop-up
    std::unique_ptr<DriveWatch> watch;
    std::unique_ptr<QSocketNotifier> watchNotifier;  // declared after watch: goes before its descriptor
};
