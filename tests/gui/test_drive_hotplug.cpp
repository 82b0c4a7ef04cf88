// The drive list follows drives that come and go while the options page is shown: real
// loop devices made and removed by losetup, told by the kernel, listed by a drive source that
// reads which loop devices hold this test's images.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QMainWindow>
#include <QPushButton>
#include <QStackedWidget>

#include <map>
#include <optional>

#include "../core/loop_device.h"
#include "controller_fixture.h"
#include "devices/ui/drivesPopupController.h"
#include "screenshot.h"
#include "ui_scanOptionsPageView.h"

namespace {

// The system's drives, then each loop device whose backing file lies in folder, as a
// physical drive: what the system holds now, asked anew at each build of the list.
DriveList systemAndLoops(const std::vector<std::string>& images, const fs::path& folder) {
    DriveList list = findVolumes(images);
    std::map<std::string, std::string> loops;  // device node -> backing file, in name order
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/sys/block", ec)) {
        std::ifstream in(entry.path() / "loop" / "backing_file");
        std::string backing;
        if (std::getline(in, backing) && fs::path(backing).parent_path() == folder)
            loops["/dev/" + entry.path().filename().string()] = backing;
    }
    if (loops.empty()) return list;
    list.items.push_back({loc(kPhysicalDrivesKey), -1, false, true});
    for (const auto& [node, backing] : loops) {
        const std::string name = fs::path(backing).filename().string();
        list.items.push_back({"  " + name, static_cast<int>(list.volumes.size()), true, false});
        list.volumes.push_back({name, node, true});
    }
    return list;
}

}  // namespace

class DriveHotplugTest : public QObject {
    Q_OBJECT

    static bool listed(controller& c, const std::string& node) {
        for (int row = 0; row < c.scanOptionsPage().drivesPopup->count(); ++row) {
            const int tag = c.scanOptionsPage().drivesPopup->itemData(row, Qt::UserRole).toInt();
            if (tag >= 0 && tag < static_cast<int>(probe(c).volumes().size()) && probe(c).volumes()[tag].path == node)
                return true;
        }
        return false;
    }
    static std::string chosen(controller& c) {
        const int tag = selectedDriveTag(c.scanOptionsPage().drivesPopup);
        return tag >= 0 && tag < static_cast<int>(probe(c).volumes().size()) ? probe(c).volumes()[tag].path
                                                                             : std::string();
    }
    static void choose(controller& c, const std::string& node) {
        for (int row = 0; row < c.scanOptionsPage().drivesPopup->count(); ++row) {
            const int tag = c.scanOptionsPage().drivesPopup->itemData(row, Qt::UserRole).toInt();
            if (tag >= 0 && tag < static_cast<int>(probe(c).volumes().size()) && probe(c).volumes()[tag].path == node)
                c.scanOptionsPage().drivesPopup->setCurrentIndex(row);
        }
    }

private slots:
    void drivesThatComeAndGoFollowTheList() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        const fs::path folder = fs::path(f.dir.path().toStdString());
        c.drives().setDriveSource(
            [folder](const std::vector<std::string>& images) { return systemAndLoops(images, folder); });
        c.findVolumes();
        c.window()->show();
        auto* imageFirst = c.window()->findChild<QCheckBox*>("imageFirstBox");
        QVERIFY(imageFirst);

        // Plugged in on the welcome page: listed once the options page is shown.
        std::optional<loopDevice> first;
        first.emplace(f.makeImage("first card.img", 1 << 20), 512, loopAccess::readOnly);
        if (!first->valid()) QSKIP("no loop devices here (needs root and losetup)");
        QVERIFY(!listed(c, first->path()));
        probe(c).nextButton()->click();
        QCOMPARE(probe(c).tabs()->currentIndex(), 1);
        QVERIFY(listed(c, first->path()));
        choose(c, first->path());
        imageFirst->setChecked(true);

        // Plugged in while the page is shown: listed without Refresh, the choice kept.
        std::optional<loopDevice> second;
        second.emplace(f.makeImage("second card.img", 1 << 20), 512, loopAccess::readOnly);
        QVERIFY(second->valid());
        QTRY_VERIFY_WITH_TIMEOUT(listed(c, second->path()), 8000);
        QCOMPARE(chosen(c), first->path());
        QVERIFY(imageFirst->isEnabled() && imageFirst->isChecked());
        snapshot(c.window(), "drive-plugged-in");
        if (!screenshotFolder().isEmpty()) {
            c.scanOptionsPage().drivesPopup->showPopup();
            snapshot(c.scanOptionsPage().drivesPopup->view()->window(), "drive-plugged-in-list");
            c.scanOptionsPage().drivesPopup->hidePopup();
        }

        // Removed: it leaves the list; the chosen drive stays chosen until it goes itself.
        const std::string secondNode = second->path();
        second.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!listed(c, secondNode), 8000);
        QCOMPARE(chosen(c), first->path());
        const std::string firstNode = first->path();
        first.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!listed(c, firstNode), 8000);
        QCOMPARE(c.scanOptionsPage().drivesPopup->currentIndex(), 0);
        QVERIFY(!imageFirst->isEnabled() && !imageFirst->isChecked());
        QVERIFY(!c.currentAlert());
    }
};

QTEST_MAIN(DriveHotplugTest)
#include "test_drive_hotplug.moc"
