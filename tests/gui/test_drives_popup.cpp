// The drive pop-up: rendering of the drive list, and disk images added by the user.
#include <QAbstractItemView>
#include <QComboBox>
#include <QFileDialog>
#include <QMainWindow>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>

#include "../core/loop_device.h"
#include "controller_fixture.h"
#include "devices/ui/drivesPopupController.h"
#include "screenshot.h"
#include "ui_scanOptionsPageView.h"

// Exercises the drive pop-up at two levels: the rendering function alone on a bare combo box, and
// a full controller whose drive source is swapped for a hand-made list or left as it is. A row
// carries its tag in Qt::UserRole: an index into the volume list, or -1 for the prompt and the
// headings, so a selection leads to a drive only through that tag. Disk images enter by the file
// picker, by a direct call or by the settings, and are looked up by path in the controller's
// volumes. A changed source is followed by drivesRefresh() before the rows are compared.
class DrivesPopupTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { platform::loadStringTable(fs::path(KELVARION_RESOURCES_DIR) / "Localizable.strings"); }

    void headingsAreDisabledAndBoldTagsAreData() {
        QComboBox popup;
        DriveList list;
        list.items = {{"Select", -1, true, false},
                      {"Logical", -1, false, true},
                      {"  CARD", 0, true, false},
                      {"Physical", -1, false, true},
                      {"  Generic USB", 1, true, false}};
        list.volumes = {{"CARD", "/dev/sdb1"}, {"Generic USB", "/dev/sdb"}};
        // An empty combo box has no current row, so row 0 being current below is brought about by
        // the rendering.
        popup.setCurrentIndex(-1);
        renderDriveList(&popup, list);
        QCOMPARE(popup.count(), 5);
        QCOMPARE(popup.currentIndex(), 0);
        QCOMPARE(selectedDriveTag(&popup), -1);
        // Only the item model exposes a row's enabled state and font. The cast gives null if the
        // pop-up holds another kind of model, hence the check before the loop.
        auto* model = qobject_cast<QStandardItemModel*>(popup.model());
        QVERIFY(model);
        const std::vector<int> tags{-1, -1, 0, -1, 1};
        for (int row = 0; row < 5; ++row) {
            QStandardItem* item = model->item(row);
            // Compared by prefix, since rendering can append a size and a device name to the
            // title.
            QVERIFY(item->text().startsWith(QString::fromStdString(list.items[row].title)));
            QCOMPARE(item->data(Qt::UserRole).toInt(), tags[row]);
            QCOMPARE(item->isEnabled(), list.items[row].enabled);
            QCOMPARE(item->font().bold(), list.items[row].bold);
            if (list.items[row].bold) QCOMPARE(item->font().pointSizeF(), 10.0);
        }
        // Row and tag differ because the prompt and headings take up rows too: row 4 is the second
        // drive, tag 1.
        popup.setCurrentIndex(4);
        QCOMPARE(selectedDriveTag(&popup), 1);
        // A rebuild drops the choice.
        renderDriveList(&popup, list);
        QCOMPARE(popup.currentIndex(), 0);
    }

    // Two readers of one name are told apart by their sizes and device names; an image by its
    // size. With no drive and no image, the prompt says what to do.
    void entriesShowSizeAndDeviceAndAnEmptyListSaysWhatToDo() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        // 3 * 1024 * 1024 is 3145728 bytes, shown in decimal units as 3.1 MB.
        const fs::path image = f.makeImage("card.img", 3 * 1024 * 1024);
        loopDevice reader(image, 512, loopAccess::readOnly);
        // This source refers to image and reader, which are destroyed before the controller, so it
        // must not be called after the test body ends. A source that captures nothing replaces it
        // further down.
        c.drives().setDriveSource([&](const std::vector<std::string>&) {
            DriveList list;
            list.items = {{loc("drive_select"), -1, true, false}, {"  card.img", 0, true, false}};
            list.volumes = {{"card.img", image.string()}};
            if (reader.valid()) {
                list.items.push_back({"  SD Card Reader", 1, true, false});
                list.volumes.push_back({"SD Card Reader", reader.path(), true});
            }
            return list;
        });
        c.drivesRefresh();
        QCOMPARE(c.scanOptionsPage().drivesPopup->itemText(0).toStdString(), loc("drive_select"));
        QCOMPARE(c.scanOptionsPage().drivesPopup->itemText(1), QString("  card.img, 3.1 MB"));
        if (reader.valid()) {
            // For a device such as /dev/loop3 the row ends in "(loop3)": the node's last path
            // component, without the folder.
            const QString device = QString::fromStdString(fs::path(reader.path()).filename().string());
            QCOMPARE(c.scanOptionsPage().drivesPopup->itemText(2), "  SD Card Reader, 3.1 MB (" + device + ")");
            c.window()->show();
            probe(c).tabs()->setCurrentIndex(1);
            c.scanOptionsPage().drivesPopup->showPopup();
            snapshot(c.scanOptionsPage().drivesPopup->view()->window(), "drive-entries");
            c.scanOptionsPage().drivesPopup->hidePopup();
            c.scanOptionsPage().drivesPopup->setCurrentIndex(2);
            // The request carries the row's full text, indentation, size and device included, not
            // the bare volume name.
            QCOMPARE(c.scanRequest().driveTitle, "  SD Card Reader, 3.1 MB (" + device.toStdString() + ")");
        }

        // A heading with no entry beneath it does not count as a drive: the prompt in row 0 still
        // changes to the no-drive text.
        c.drives().setDriveSource([](const std::vector<std::string>&) {
            DriveList list;
            list.items = {{loc("drive_select"), -1, true, false}, {loc("logical_drives"), -1, false, true}};
            return list;
        });
        c.drivesRefresh();
        QCOMPARE(c.scanOptionsPage().drivesPopup->itemText(0).toStdString(), loc("no_drive_found"));
        snapshot(c.window(), "no-drive-found");
        QCOMPARE(selectedDriveTag(c.scanOptionsPage().drivesPopup), -1);
        // QSKIP leaves the function at once, so it stands last: the image row and the empty list
        // have been checked by then, even without a loop device.
        if (!reader.valid()) QSKIP("no loop device here (needs root and losetup): the device entry is untested");
    }

    void addedImagesAreListedAndKeptAcrossRefreshes() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        const fs::path image = f.makeImage("my card.img", 4096);
        // The click returns while the picker is still open, which lets the test reach it and fill
        // it in.
        c.scanOptionsPage().addDiskImageBtn->click();
        QFileDialog* picker = c.drives().picker();
        QVERIFY(picker);
        QVERIFY(picker->isVisible());
        QCOMPARE(fs::path(picker->directory().absolutePath().toStdString()), f.home);  // the user's home
        QCOMPARE(picker->windowTitle().toStdString(), loc("add_disk_image_title"));
        QVERIFY(picker->testOption(QFileDialog::DontUseNativeDialog));
        const QList<QUrl> places = picker->sidebarUrls();
        QVERIFY(places.contains(QUrl::fromLocalFile(QString::fromStdString(f.home.string()))));
        // Under root, Qt's own idea of the home folder is normally /root; the side bar has to
        // offer the user's home instead.
        QVERIFY(!places.contains(QUrl::fromLocalFile("/root")));
        picker->selectFile(QString::fromStdString(image.string()));
        snapshot(picker, "add-disk-image-dialog");
        picker->selectFile(QString::fromStdString(image.string()));  // the picture let the folder's listing load
        // accept() is protected in QFileDialog but public in QDialog; being virtual, it still runs
        // the file dialog's own version.
        static_cast<QDialog*>(picker)->accept();
        QVERIFY(!c.drives().picker());

        auto isImageSelected = [&] {
            const int tag = selectedDriveTag(c.scanOptionsPage().drivesPopup);
            // The tag is tested first: -1 turned into an unsigned index would make at() throw.
            return tag >= 0 && probe(c).volumes().at(tag).path == image.string();
        };
        QVERIFY(isImageSelected());
        // 4096 bytes come out as 4.1 kB.
        QCOMPARE(c.scanOptionsPage().drivesPopup->currentText(), QString("  my card.img, 4.1 kB"));
        // Under its own heading, directly above it.
        const int row = c.scanOptionsPage().drivesPopup->currentIndex();
        QCOMPARE(c.scanOptionsPage().drivesPopup->itemText(row - 1).toStdString(), loc("disk_images"));

        c.scanOptionsPage().drivesRefreshBtn->click();
        // Refresh resets the selection to the prompt, yet the added image must survive in the
        // volume list.
        QCOMPARE(c.scanOptionsPage().drivesPopup->currentIndex(), 0);
        bool listed = false;
        for (const VolumeRecord& v : probe(c).volumes()) listed |= v.path == image.string();
        QVERIFY(listed);
        QVERIFY(!c.currentAlert());
    }

    void aRefusedFileIsToldAndNotListed() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        const VolumeList before = probe(c).volumes();
        const QString folder = f.dir.path();
        // A folder stands in for an unusable image. The call bypasses the picker; it must return
        // false, name the path in an alert and leave the volumes unchanged.
        QVERIFY(!c.drives().imageChosen(folder));
        QMessageBox* box = c.currentAlert();
        QVERIFY(box);
        QVERIFY(box->text().contains(folder));
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(probe(c).volumes(), before);
    }

    void settingImagesAreListedFromTheStart() {
        QTemporaryDir dir;
        const fs::path image = fs::path(dir.path().toStdString()) / "sample-card.img";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the controller is built.
        std::ofstream(image) << std::string(1024, '\0');
        // One path exists and one does not; the missing one is left out of the list.
        ControllerFixture f({image.string(), "/no/such/image.img"});
        std::vector<std::string> paths;
        for (const VolumeRecord& v : probe(*f.ctrl).volumes()) paths.push_back(v.path);
        QVERIFY(std::find(paths.begin(), paths.end(), image.string()) != paths.end());
        QVERIFY(std::find(paths.begin(), paths.end(), "/no/such/image.img") == paths.end());
    }
};

// Creates the QApplication that widgets need before any slot runs. The moc include has to follow
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(DrivesPopupTest)
#include "test_drives_popup.moc"
