// The scan job on real widgets and a real disk image: labels, hand-over, pause, stop,
// the end-of-scan alerts, a device that cannot be opened and a store that fills up.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "catalogue/formats_controller.h"
#include "catalogue/scan_type_set.h"
#include "failing_card.h"
#include "platform/localized.h"
#include "results/found_file_list.h"
#include "results/ui/foundFileTableModel.h"
#include "scan/ui/scanJob.h"
#include "scan/ui/scanPageView.h"
#include "support/packed_card.h"
#include "ui_scanPageView.h"

namespace fs = std::filesystem;
using namespace testSupport;

namespace {

// Real JPEGs one after another, each starting on a sector, with a zeroed lead-in.
fs::path makeImage(const fs::path& dir, int copies) {
    const fs::path image = dir / "card.img";
    const fs::path jpgs = fs::path(KELVARION_FIXTURES_DIR) / "jpg";
    std::vector<std::string> photos;
    for (int i = 0; i < copies; ++i)
        for (const char* name : {"ia-Canon_40D.jpg", "ia-Kodak_CX7530.jpg"}) photos.push_back(bytesOfFile(jpgs / name));
    writePackedCard(image, photos, {.leadInSectors = 40});
    return image;
}

struct Alert {
    std::string message;
    int type;
};

}  // namespace

class ScanJobTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QWidget frame;  // the wizard's buttons and pages
    scanPageView page;
    const Ui::scanPageView& w = page.form();
    ScanWidgets wizard;
    ScanFlags flags;
    foundFileList tableData;
    foundFileTableModel model{tableData};
    VolumeList volumes;
    FormatList types;
    std::vector<Alert> alerts;
    std::unique_ptr<scanJob> job;

    // A scan of volume number tag, titled as the drive pop-up titles it.
    ScanRequest requestFor(std::size_t tag) const {
        return ScanRequest{volumes.at(tag), "  " + volumes.at(tag).name, "JPG,AVI,MOV,TIF",
                           dir.filePath("dest").toStdString(), types};
    }

    bool waitForEnd(int ms = 20000) {
        QSignalSpy spy(job.get(), &scanJob::ended);
        return spy.count() > 0 || spy.wait(ms);
    }

    bool sawAlert(const std::string& start, int type) const {
        for (const auto& a : alerts)
            if (a.message.rfind(start, 0) == 0 && a.type == type) return true;
        return false;
    }

private slots:
    void initTestCase() {
        platform::loadStringTable(fs::path(KELVARION_RESOURCES_DIR) / "Localizable.strings");
        auto reader = formatsController::initWithFile(fs::path(KELVARION_RESOURCES_DIR) / "kelvarion.pnn");
        QVERIFY(reader);
        types = defaultTypes(reader->getFormats());
        QVERIFY(!types.empty());
        w.fileFoundTable->setModel(&model);
        for (QPushButton** button : {&wizard.backButton, &wizard.nextButton}) *button = new QPushButton(&frame);
        wizard.scanPage = &page;
        wizard.tabs = &frame;
    }

    void init() {
        alerts.clear();
        flags.action = false;
        flags.sleeping = false;
        volumes.clear();
        fs::create_directories(dir.filePath("dest").toStdString());
        job = std::make_unique<scanJob>(wizard, flags, [this](const std::string& m, int t) {
            alerts.push_back({m, t});
        });
        connect(job.get(), &scanJob::scanBegins, &model, &foundFileTableModel::clear);
        connect(job.get(), &scanJob::filesFound, &model,
                qOverload<const std::vector<FoundFileRecord>&>(&foundFileTableModel::append));
        job->setStorePath(fs::path(dir.path().toStdString()) / "store" / "Kelvarion");
        fs::create_directories(job->store().parent_path());
    }

    void cleanup() { job.reset(); }

    void scanFindsTheFilesAndEndsWithTheSummary() {
        volumes.push_back({"card.img", makeImage(dir.path().toStdString(), 3).string()});
        job->doRealWork(requestFor(0));
        QVERIFY(job->isRunning());  // until scanEnded runs on this thread's event loop
        QVERIFY(!wizard.nextButton->isEnabled());
        QVERIFY(!wizard.backButton->isEnabled());
        QCOMPARE(w.resumeBtn->text(), QString::fromStdString(platform::localized("pause")));
        QVERIFY(w.sectorsScannedTextField->text().endsWith(": 0/" + QString::number(40 + 3 * (16 + 12))));
        // The starting labels have a blank after the colon; the scan's own bad-sector label has none.
        const auto label = [](const char* key, const char* rest) {
            return QString::fromStdString(platform::localized(key) + rest);
        };
        QCOMPARE(w.badSectorsTextField->text(), label("bad_sectors", ": 0"));
        QCOMPARE(w.completionTextField->text(), label("est_completion", ": 00:00"));
        QCOMPARE(w.fileFoundTextField->text(), label("file_found", ": 0"));
        QVERIFY(waitForEnd());
        QCOMPARE(w.badSectorsTextField->text(), label("bad_sectors", ":0"));
        QCOMPARE(model.rowCount(), 6);
        QCOMPARE(tableData.at(5).filename, std::string("File0006.JPG"));
        QCOMPARE(w.fileFoundTextField->text(), QString::fromStdString(platform::localized("file_found") + ": 6"));
        QVERIFY(w.sectorsScannedTextField->text().endsWith("124/124"));
        QCOMPARE(w.progressBar->value(), w.progressBar->maximum());
        QVERIFY(sawAlert(platform::localized("scan_completed") + " 6 ", 0));
        QVERIFY(wizard.nextButton->isEnabled());
        QVERIFY(wizard.backButton->isEnabled());
        QVERIFY(!w.stopBtn->isEnabled());
        QVERIFY(!flags.action);
        // The carved files are in the store, each ending where its photo ends.
        QCOMPARE(fs::file_size(job->store() / "File0001.JPG"),
                 fs::file_size(fs::path(KELVARION_FIXTURES_DIR) / "jpg" / "ia-Canon_40D.jpg"));
    }

    // A failing card, served through the failing-card file system: the files that hold its bad
    // sectors are marked in the list, the summary counts them, the label counts the sectors.
    void aFailingCardsDamagedFilesAreMarkedAndCounted() {
        const fs::path scratch = fs::path(dir.path().toStdString()) / "failing";
        fs::create_directories(scratch);
        // Canon at sector 40, Kodak at 56, Canon at 68, Kodak at 84; sector 50 lies in the first
        // photo, 90 in the last.
        const fs::path image = makeImage(scratch, 2);
        FailingCard card(scratch, image, {"--bad=50,90"});
        if (card.skipReason()) QSKIP(card.skipReason()->c_str());
        volumes.push_back({"failing card", card.device().string()});
        job->doRealWork(requestFor(0));
        QVERIFY(waitForEnd());
        QCOMPARE(w.badSectorsTextField->text(), QString::fromStdString(platform::localized("bad_sectors") + ":2"));
        QCOMPARE(model.rowCount(), 4);
        const std::vector<std::uint64_t> unreadable{1, 0, 0, 1};
        for (int row = 0; row < 4; ++row) {
            QCOMPARE(tableData.at(static_cast<std::size_t>(row)).unreadableSectors,
                     unreadable[static_cast<std::size_t>(row)]);
            QCOMPARE(model.data(model.index(row, 1), Qt::DecorationRole).isValid(),
                     unreadable[static_cast<std::size_t>(row)] > 0);
        }
        QVERIFY(sawAlert(platform::localized("scan_completed") + " 4 ", 0));
        QVERIFY(std::any_of(alerts.begin(), alerts.end(), [](const Alert& a) {
            return a.message.find("2 " + platform::localized("scan_unreadable_files")) != std::string::npos;
        }));
    }

    // The scan page names the drive as the pop-up does, whole: the page has room for it.
    void longDriveTitlesAreShownWhole() {
        volumes.push_back({"A very long card name", makeImage(dir.path().toStdString(), 1).string()});
        job->doRealWork(requestFor(0));
        QVERIFY2(w.driveTextField->text().contains(": A very long card name    "),
                 qPrintable(w.driveTextField->text()));
        QVERIFY(waitForEnd());
    }

    void driveLabelShowsTheWholeTitle_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shown");
        QTest::newRow("short") << "  SD"
                               << "SD";
        QTest::newRow("long") << "  SD Card Reader, 31.9 GB (sdb)"
                              << "SD Card Reader, 31.9 GB (sdb)";
    }

    void driveLabelShowsTheWholeTitle() {
        QFETCH(QString, title);
        QFETCH(QString, shown);
        const QString drive = QString::fromStdString(platform::localized("drive"));
        const QString types = QString::fromStdString(platform::localized("file_type_to_detect"));
        QCOMPARE(driveLabel(title, "JPG,MOV"), drive + ": " + shown + "    " + types + ": JPG,MOV");
    }

    void pauseHoldsTheScanAndStopEndsIt() {
        // A sparse image far larger than an int of sectors: the bar must still work.
        const fs::path image = fs::path(dir.path().toStdString()) / "huge.img";
        { std::ofstream(image).put('\0'); }
        fs::resize_file(image, (std::uintmax_t(1) << 31) * 512 + 512 * 1000);
        volumes.push_back({"huge", image.string()});
        job->doRealWork(requestFor(0));
        job->resumeRecovering();
        QVERIFY(flags.sleeping);
        QVERIFY(!w.stopBtn->isEnabled());
        QCOMPARE(w.resumeBtn->text(), QString::fromStdString(platform::localized("resume")));
        job->resumeRecovering();
        QVERIFY(!flags.sleeping);
        QVERIFY(w.stopBtn->isEnabled());
        QTest::qWait(200);
        job->timerFired();
        QVERIFY(w.progressBar->maximum() > 0);
        QVERIFY(w.progressBar->value() <= w.progressBar->maximum());
        job->stopRecovering();
        QVERIFY(sawAlert(platform::localized("scan_stopped"), 3));
        // Back and Next stay disabled until the scan thread has ended.
        QVERIFY(!wizard.backButton->isEnabled());
        QVERIFY(!wizard.nextButton->isEnabled());
        QVERIFY(waitForEnd());
        QVERIFY(wizard.backButton->isEnabled());
        // Stopped part-way: not "no files on this drive", but nothing in the part read.
        QVERIFY(
            sawAlert(platform::localized("scan_stopped_at") + " 0 %: " + platform::localized("scan_part_nothing"), 0));
        QVERIFY(!wizard.nextButton->isEnabled());
    }

    void aDeviceThatCannotBeOpenedIsTold() {
        volumes.push_back({"gone", dir.filePath("missing.img").toStdString()});
        job->doRealWork(requestFor(0));
        QVERIFY(!flags.action);
        QVERIFY(!job->isRunning());
        QCOMPARE(alerts.size(), std::size_t(1));
        QVERIFY(alerts[0].message.find("No such file or directory") != std::string::npos);
    }

    void aStoreWithFewInodesLeftIsWarnedAbout() {
        // Room enough for the small card, but fewer free inodes than carving leaves to others.
        const fs::path few = fs::path(dir.path().toStdString()) / "few";
        fs::create_directories(few);
        if (::mount("tmpfs", few.c_str(), "tmpfs", 0, "size=100m,nr_inodes=500") != 0)
            QSKIP("cannot mount a tmpfs here");
        job->setStorePath(few / "Kelvarion");
        volumes.push_back({"card.img", makeImage(dir.path().toStdString(), 1).string()});
        job->doRealWork(requestFor(0));
        const bool ended = waitForEnd();
        job.reset();
        ::umount(few.c_str());
        QVERIFY(ended);
        QVERIFY(sawAlert(platform::localized("no_enough_tempspace") + " " + few.string(), kAlertFailure));
    }

    void aFullStoreIsToldWithHowFarTheScanGot() {
        const fs::path small = fs::path(dir.path().toStdString()) / "small";
        fs::create_directories(small);
        if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) QSKIP("cannot mount a small tmpfs here");
        job->setStorePath(small / "Kelvarion");
        volumes.push_back({"card.img", makeImage(dir.path().toStdString(), 6).string()});
        job->doRealWork(requestFor(0));
        const bool ended = waitForEnd();
        job.reset();
        ::umount(small.c_str());
        QVERIFY(ended);
        // 64 KiB is less than carving leaves free: it stops before the first file is carved,
        // so nothing of the card counts as searched, and it says why.
        QVERIFY(sawAlert(platform::localized("scan_not_started") + " File0001", kAlertFailure));
        QVERIFY(std::any_of(alerts.begin(), alerts.end(),
                            [](const auto& a) { return a.message.find("less than 64 MiB") != std::string::npos; }));
        QCOMPARE(model.rowCount(), 0);
    }
};

QTEST_MAIN(ScanJobTest)
#include "test_scan_job.moc"
