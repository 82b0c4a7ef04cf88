// The drive pop-up: rendering of the drive list, and disk images added by the user.
#include <QComboBox>
#include <QFileDialog>
#include <QPushButton>
#include <QStandardItemModel>

#include "controller_fixture.h"
#include "devices/ui/drivesPopupController.h"
#include "ui_scanOptionsPageView.h"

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
        popup.setCurrentIndex(-1);
        renderDriveList(&popup, list);
        QCOMPARE(popup.count(), 5);
        QCOMPARE(popup.currentIndex(), 0);
        QCOMPARE(selectedDriveTag(&popup), -1);
        auto* model = qobject_cast<QStandardItemModel*>(popup.model());
        QVERIFY(model);
        const std::vector<int> tags{-1, -1, 0, -1, 1};
        for (int row = 0; row < 5; ++row) {
            QStandardItem* item = model->item(row);
            QCOMPARE(item->text().toStdString(), list.items[row].title);
            QCOMPARE(item->data(Qt::UserRole).toInt(), tags[row]);
            QCOMPARE(item->isEnabled(), list.items[row].enabled);
            QCOMPARE(item->font().bold(), list.items[row].bold);
            if (list.items[row].bold) QCOMPARE(item->font().pointSizeF(), 10.0);
        }
        popup.setCurrentIndex(4);
        QCOMPARE(selectedDriveTag(&popup), 1);
        // A rebuild drops the choice.
        renderDriveList(&popup, list);
        QCOMPARE(popup.currentIndex(), 0);
    }

    void addedImagesAreListedAndKeptAcrossRefreshes() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        const fs::path image = f.makeImage("my card.img", 4096);
        c.scanOptionsPage().addDiskImageBtn->click();
        QFileDialog* picker = c.drives().picker();
        QVERIFY(picker);
        QVERIFY(picker->isVisible());
        QCOMPARE(fs::path(picker->directory().absolutePath().toStdString()), f.home);  // the user's home
        picker->selectFile(QString::fromStdString(image.string()));
        static_cast<QDialog*>(picker)->accept();
        QVERIFY(!c.drives().picker());

        auto isImageSelected = [&] {
            const int tag = selectedDriveTag(c.scanOptionsPage().drivesPopup);
            return tag >= 0 && c.volumes.at(tag).path == image.string();
        };
        QVERIFY(isImageSelected());
        QCOMPARE(c.scanOptionsPage().drivesPopup->currentText(), QString("  my card.img"));
        // Under its own heading, directly above it.
        const int row = c.scanOptionsPage().drivesPopup->currentIndex();
        QCOMPARE(c.scanOptionsPage().drivesPopup->itemText(row - 1).toStdString(), loc("disk_images"));

        c.scanOptionsPage().drivesRefreshBtn->click();
        QCOMPARE(c.scanOptionsPage().drivesPopup->currentIndex(), 0);
        bool listed = false;
        for (const VolumeRecord& v : c.volumes) listed |= v.path == image.string();
        QVERIFY(listed);
        QVERIFY(!c.currentAlert());
    }

    void aRefusedFileIsToldAndNotListed() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        const VolumeList before = c.volumes;
        const QString folder = f.dir.path();
        QVERIFY(!c.drives().imageChosen(folder));
        QMessageBox* box = c.currentAlert();
        QVERIFY(box);
        QVERIFY(box->text().contains(folder));
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(c.volumes, before);
    }

    void settingImagesAreListedFromTheStart() {
        QTemporaryDir dir;
        const fs::path image = fs::path(dir.path().toStdString()) / "sample-card.img";
        std::ofstream(image) << std::string(1024, '\0');
        ControllerFixture f({image.string(), "/no/such/image.img"});
        std::vector<std::string> paths;
        for (const VolumeRecord& v : f.ctrl->volumes) paths.push_back(v.path);
        QVERIFY(std::find(paths.begin(), paths.end(), image.string()) != paths.end());
        QVERIFY(std::find(paths.begin(), paths.end(), "/no/such/image.img") == paths.end());
    }
};

QTEST_MAIN(DrivesPopupTest)
#include "test_drives_popup.moc"
