// A scan through the real controller and its window: the wizard held until the scan has
// ended, one summary after a stop, a start that fails, pause and the quit question, the
// estimate across a pause and the page buttons of the preview.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QScrollBar>
#include <QTableView>

#include "controller_fixture.h"
#include "failing_card.h"
#include "imaging/imaging_map.h"
#include "results/ui/foundFileTableModel.h"
#include "results/ui/previewPageView.h"
#include "scan/found_file_record.h"
#include "scan/ui/scanJob.h"
#include "scanned_card.h"
#include "screenshot.h"
#include "support/choose_drive.h"
#include "ui_previewPageView.h"
#include "ui_scanOptionsPageView.h"
#include "ui_scanPageView.h"
#include "views/stepView.h"
#include "wizard/application.h"
#include "wizard/terminationWatch.h"

using testSupport::chooseDrive;

namespace {

// A sparse image of zeros, far larger than a test lets the scan read.
fs::path bigImage(const QTemporaryDir& dir, std::uintmax_t size = std::uintmax_t{64} << 30) {
    const fs::path path = fs::path(dir.path().toStdString()) / "big.img";
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, size);
    return path;
}

// Scan Options with the drive chosen, then Next.
void startScan(ControllerFixture& f, const fs::path& image) {
    controller& c = *f.ctrl;
    QVERIFY(chooseDrive(c, image.string()));
    c.scanOptionsPage().destFolderField->setText(
        QString::fromStdString((fs::path(f.dir.path().toStdString()) / "dest").string()));
    c.goToStage(1);
    probe(c).tabs()->setCurrentIndex(1);
    probe(c).nextButton()->click();
    // Whether the destination has room for a 64 GiB drive depends on the machine: that
    // warning is no part of what these tests look at.
    if (c.currentAlert() && c.currentAlert()->text().toStdString() == loc("no_enough_diskspace")) answerAlert(c, "OK");
}

bool waitForEnd(controller& c) {
    QSignalSpy ended(probe(c).job(), &scanJob::ended);
    return !probe(c).job()->isRunning() || ended.wait(60000);
}

// What the scan page's labels show: "Sectors scanned: 12/34" gives 12 and 34, "...: 1:05" 65 seconds.
double sectorsShown(controller& c) {
    const QString text = c.scanPage().sectorsScannedTextField->text();
    return text.section(": ", -1).section('/', 0, 0).toDouble();
}
double blocksShown(controller& c) { return c.scanPage().sectorsScannedTextField->text().section('/', -1).toDouble(); }
double estimateShown(controller& c) {
    const QString time = c.scanPage().completionTextField->text().section(": ", -1);
    return time.section(':', 0, 0).toDouble() * 60 + time.section(':', 1, 1).toDouble();
}

// The whole percent that the scan page's sector count shows.
int percentShown(controller& c) { return static_cast<int>(sectorsShown(c) * 100 / blocksShown(c)); }

void addRecords(controller& c, int count) {
    for (int i = 1; i <= count; ++i) {
        FoundFileRecord r;
        r.number = i;
        r.filename = "File" + QString::number(i).rightJustified(4, '0').toStdString() + ".JPG";
        r.extension = "JPG";
        probe(c).tableModel()->append(r);  // as the scan hands them over: the table and its view know
    }
}

std::vector<int> recoverFlags(controller& c) {
    std::vector<int> flags;
    for (const auto& r : probe(c).tableData().records()) flags.push_back(r.recover);
    return flags;
}

}  // namespace

class ScanControlTest : public QObject {
    Q_OBJECT
private slots:
    // Back and Next stay disabled from the start of the scan until its thread has ended,
    // and after a stop the summary is shown once, whenever the stop's alert is answered.
    void theScanHoldsTheWizardAndAStopGivesOneSummary_data() {
        QTest::addColumn<bool>("answerBeforeTheEnd");
        QTest::newRow("stop answered after the end") << false;
        QTest::newRow("stop answered before the end") << true;
    }
    void theScanHoldsTheWizardAndAStopGivesOneSummary() {
        QFETCH(bool, answerBeforeTheEnd);
        QTemporaryDir images;
        const fs::path image = bigImage(images);
        ControllerFixture g({image.string()});
        controller& c = *g.ctrl;
        startScan(g, image);
        QCOMPARE(c.currentStage(), 2);
        QVERIFY(probe(c).job()->isRunning());
        QVERIFY(!probe(c).backButton()->isEnabled());
        QVERIFY(!probe(c).nextButton()->isEnabled());
        QTest::qWait(50);
        QVERIFY(!probe(c).backButton()->isEnabled());
        c.prevStage();  // nothing while the scan runs
        QCOMPARE(c.currentStage(), 2);

        c.scanPage().stopBtn->click();
        QVERIFY(!probe(c).backButton()->isEnabled());
        QVERIFY(!probe(c).nextButton()->isEnabled());
        std::vector<std::string> alerts;
        if (answerBeforeTheEnd) alerts = drainAlerts(c);
        QVERIFY(waitForEnd(c));
        for (const auto& text : drainAlerts(c)) alerts.push_back(text);
        QCOMPARE(alerts.size(), 2u);
        QCOMPARE(alerts[0], loc("scan_stopped"));
        QCOMPARE(alerts[1],
                 loc("scan_stopped_at") + " " + std::to_string(percentShown(c)) + " %: " + loc("scan_part_nothing"));
        QVERIFY(probe(c).backButton()->isEnabled());
        QVERIFY(!probe(c).nextButton()->isEnabled());
        QVERIFY(!c.scanPage().stopBtn->isEnabled());
    }

    // A scan stopped part-way says where it stopped and what it found by then, not that it is
    // complete; the found files can be previewed.
    void aStoppedScanSaysWhereItStopped() {
        QTemporaryDir images;
        const fs::path image = makeCard(fs::path(images.path().toStdString()) / "card.img",
                                        {std::string(KELVARION_FIXTURES_DIR) + "/jpg/ia-Canon_40D.jpg",
                                         std::string(KELVARION_FIXTURES_DIR) + "/jpg/ia-Kodak_CX7530.jpg"});
        fs::resize_file(image, std::uintmax_t{64} << 30);
        ControllerFixture g({image.string()});
        controller& c = *g.ctrl;
        c.window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(c.window()));
        startScan(g, image);
        QTRY_COMPARE_WITH_TIMEOUT(probe(c).tableData().count(), std::size_t{2}, 20000);
        c.scanPage().stopBtn->click();
        QVERIFY(waitForEnd(c));
        QCOMPARE(c.currentAlert()->text().toStdString(), loc("scan_stopped"));
        QVERIFY(answerAlert(c, "OK"));
        QTRY_VERIFY(c.currentAlert());
        snapshot(c.currentAlert(), "scan-stopped-at");
        const std::vector<std::string> alerts = drainAlerts(c);
        QCOMPARE(alerts.size(), 1u);
        const int percent = percentShown(c);
        QVERIFY(percent < 100);
        QCOMPARE(alerts[0],
                 loc("scan_stopped_at") + " " + std::to_string(percent) + " %: 2 " + loc("scan_completed_explanation"));
        QVERIFY(probe(c).nextButton()->isEnabled());
    }

    // An image of a failing card with its map beside it, as the imaging leaves them: the
    // sectors the copy found bad or did not read are zeros in the image, and the scan of the
    // image marks and counts the files that hold them as a scan of the card would.
    void anImagesMapMarksTheFilesThatHoldItsBadAndUntriedSectors() {
        QTemporaryDir images;
        const std::vector<std::string> photos = {"ia-Canon_40D.jpg", "ia-Kodak_CX7530.jpg", "ia-Canon_40D.jpg"};
        std::vector<std::string> files;
        std::vector<std::uint64_t> starts;  // each photo's first byte on the card
        std::uint64_t at = 512 * 8;
        for (const std::string& name : photos) {
            files.push_back(std::string(KELVARION_FIXTURES_DIR) + "/jpg/" + name);
            starts.push_back(at);
            at += (fs::file_size(files.back()) + 511) / 512 * 512;
        }
        const fs::path image = makeCard(fs::path(images.path().toStdString()) / "card.img", files);
        // One bad sector in the second photo, two untried ones in the third: zero in the image.
        ImagingMap map(fs::file_size(image));
        map.set(0, map.size(), AreaStatus::finished);
        map.set(starts[1] + 512 * 3, 512, AreaStatus::bad);
        map.set(starts[2] + 512 * 2, 1024, AreaStatus::nonTried);
        {
            std::fstream card(image, std::ios::in | std::ios::out | std::ios::binary);
            for (const auto& [pos, size] : std::vector<std::pair<std::uint64_t, std::size_t>>{
                     {starts[1] + 512 * 3, 512}, {starts[2] + 512 * 2, 1024}}) {
                card.seekp(static_cast<std::streamoff>(pos));
                card << std::string(size, '\0');
            }
            std::ofstream(image.string() + ".map") << map.text("/dev/sdz");
        }
        ControllerFixture g({image.string()});
        controller& c = *g.ctrl;
        c.window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(c.window()));
        startScan(g, image);
        QVERIFY(waitForEnd(c));
        snapshot(c.window(), "image-map-marks");
        const std::vector<std::string> alerts = drainAlerts(c);
        QCOMPARE(probe(c).tableData().count(), std::size_t{3});
        const std::vector<std::uint64_t> unreadable{0, 1, 2};
        for (std::size_t row = 0; row < 3; ++row) {
            QCOMPARE(probe(c).tableData().at(row).unreadableSectors, unreadable[row]);
            const QModelIndex index = probe(c).tableModel()->index(static_cast<int>(row), 1);
            QCOMPARE(probe(c).tableModel()->data(index, Qt::DecorationRole).isValid(), unreadable[row] > 0);
        }
        QCOMPARE(c.scanPage().badSectorsTextField->text().toStdString(), loc("bad_sectors") + ":1");
        QCOMPARE(alerts.size(), 1u);
        QVERIFY2(alerts[0].find("2 " + loc("scan_unreadable_files")) != std::string::npos, alerts[0].c_str());
        QVERIFY2(alerts[0].find(loc("scan_not_read_sectors") + " 2.") != std::string::npos, alerts[0].c_str());
    }

    // While the scan finds files, the table keeps the newest row in view only while the user
    // has left it at the bottom. The card stalls (a slow sector) between three groups of
    // photos, so that each group is handed over on its own.
    void theTableFollowsTheNewestRowOnlyFromTheBottom() {
        QTemporaryDir scratch;
        const fs::path root = scratch.path().toStdString();
        const std::string photo = std::string(KELVARION_FIXTURES_DIR) + "/jpg/ia-Fujifilm_FinePix_E500.jpg";
        constexpr int kGroup = 100;
        constexpr std::uint64_t kGroupSectors = 8192;  // a group and the zeros after it
        std::vector<std::string> slow;
        {
            std::ofstream out(root / "card.img", std::ios::binary);
            std::ifstream in(photo, std::ios::binary);
            std::string bytes{std::istreambuf_iterator<char>(in), {}};
            bytes.resize((bytes.size() + 511) / 512 * 512, '\0');
            for (int group = 0; group < 3; ++group) {
                out.seekp(static_cast<std::streamoff>(group * kGroupSectors * 512));
                for (int i = 0; i < kGroup; ++i) out << bytes;
                slow.push_back(std::to_string(group * kGroupSectors + kGroupSectors - 1));
            }
        }
        fs::resize_file(root / "card.img", 3 * kGroupSectors * 512);
        FailingCard card(root, root / "card.img", {"--slow=" + slow[0] + "," + slow[1], "--delay-ms=2500"});
        if (card.skipReason()) QSKIP(card.skipReason()->c_str());
        ControllerFixture g({card.device().string()});
        controller& c = *g.ctrl;
        c.window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(c.window()));
        startScan(g, card.device());
        QScrollBar* bar = c.scanPage().fileFoundTable->verticalScrollBar();
        const auto rows = [&c] { return c.scanPage().fileFoundTable->model()->rowCount(); };

        QTRY_COMPARE_WITH_TIMEOUT(rows(), kGroup, 10000);
        QTRY_VERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());  // followed while at the bottom
        bar->setValue(0);                        // the user scrolls up to look
        QTRY_COMPARE_WITH_TIMEOUT(rows(), 2 * kGroup, 10000);
        QTest::qWait(50);
        QCOMPARE(bar->value(), 0);
        snapshot(c.window(), "table-stays-scrolled-up");
        bar->setValue(bar->maximum());  // back at the bottom: followed again
        QTRY_COMPARE_WITH_TIMEOUT(rows(), 3 * kGroup, 10000);
        QTRY_COMPARE(bar->value(), bar->maximum());
        QVERIFY(waitForEnd(c));
        drainAlerts(c);
    }

    // A store that cannot be prepared: nothing was read, and the summary says so rather
    // than that the drive holds no files.
    void aScanThatReadNothingSaysItDidNotStart() {
        QTemporaryDir images;
        const fs::path image = fs::path(images.path().toStdString()) / "card.img";
        std::ofstream(image, std::ios::binary) << std::string(512 * 100, '\0');
        ControllerFixture f({image.string()});
        controller& c = *f.ctrl;
        fs::remove_all(f.store.parent_path());
        std::ofstream(f.store.parent_path()) << "a file where the store's folder should be";
        startScan(f, image);
        QCOMPARE(c.currentStage(), 2);
        QVERIFY(waitForEnd(c));
        const std::vector<std::string> alerts = drainAlerts(c);
        QCOMPARE(alerts.size(), std::size_t{1});
        QVERIFY2(alerts[0].rfind(loc("scan_not_started") + " ", 0) == 0, alerts[0].c_str());
        QVERIFY2(alerts[0].find(f.store.string()) != std::string::npos, alerts[0].c_str());
        QVERIFY(alerts[0].find(loc("scan_not_started_nothing_read")) != std::string::npos);
        QVERIFY(!probe(c).nextButton()->isEnabled());
        QVERIFY(probe(c).backButton()->isEnabled());
        fs::remove(f.store.parent_path());
    }

    // A drive that cannot be opened: after its alert the wizard is on Scan Options again.
    void aDriveThatCannotBeOpenedLeavesTheWizardOnTheOptions() {
        QTemporaryDir images;
        const fs::path image = fs::path(images.path().toStdString()) / "card.img";
        std::ofstream(image, std::ios::binary) << std::string(512 * 100, '\0');
        ControllerFixture f({image.string()});
        controller& c = *f.ctrl;
        QVERIFY(chooseDrive(c, image.string()));
        fs::remove(image);
        startScan(f, image);
        const std::vector<std::string> alerts = drainAlerts(c);
        QCOMPARE(alerts.size(), std::size_t{1});
        QVERIFY(alerts[0].rfind(loc("open_drive_failed"), 0) == 0);
        QCOMPARE(c.currentStage(), 1);
        QCOMPARE(probe(c).tabs()->currentIndex(), 1);
        QVERIFY(!probe(c).job()->isRunning());
        QVERIFY(!probe(c).action());
        QVERIFY(!c.scanPage().resumeBtn->isEnabled());
        QVERIFY(!c.scanPage().stopBtn->isEnabled());
        QVERIFY(probe(c).backButton()->isEnabled());
        QVERIFY(probe(c).nextButton()->isEnabled());
        QCOMPARE(probe(c).aStage()->getPassed(), 2);
        QCOMPARE(probe(c).bStage()->getPassed(), 1);
        QCOMPARE(probe(c).cStage()->getPassed(), 0);
    }

    // Quit, then Cancel: the scan is left as the question found it, paused or running.
    void cancelOnTheQuitQuestionKeepsTheScanAsItWas_data() {
        QTest::addColumn<bool>("paused");
        QTest::newRow("paused") << true;
        QTest::newRow("running") << false;
    }
    void cancelOnTheQuitQuestionKeepsTheScanAsItWas() {
        QFETCH(bool, paused);
        QTemporaryDir images;
        const fs::path image = bigImage(images);
        ControllerFixture g({image.string()});
        controller& c = *g.ctrl;
        startScan(g, image);
        QVERIFY(probe(c).job()->isRunning());
        QTRY_VERIFY_WITH_TIMEOUT((c.timerFired(), sectorsShown(c) > 0), 10000);  // the loop has begun
        if (paused) c.scanPage().resumeBtn->click();
        probe(c).closeButton()->click();
        QVERIFY(probe(c).sleeping());  // held while the question is open
        QVERIFY(answerAlert(c, "Cancel"));
        QCOMPARE(probe(c).sleeping().load(), paused);
        QCOMPARE(c.scanPage().resumeBtn->text().toStdString(), loc(paused ? "resume" : "pause"));
        QCOMPARE(c.scanPage().stopBtn->isEnabled(), !paused);
        QCOMPARE(g.quitRequests, 0);
        if (paused) c.scanPage().resumeBtn->click();
        c.scanPage().stopBtn->click();
        QVERIFY(waitForEnd(c));
        drainAlerts(c);
    }

    // The estimate right after a pause is what it was before it: the paused time is not
    // counted as scanning time (counted, it would grow by the pause times the part left).
    // A SIGTERM, SIGHUP or SIGINT during a scan ends the program as Quit does: the scan is
    // stopped and its thread ended, and the store goes with the carved files in it.
    void anEndingSignalStopsTheScanAndRemovesTheStore_data() {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void anEndingSignalStopsTheScanAndRemovesTheStore() {
        QFETCH(int, number);
        QTemporaryDir images;
        const fs::path image = bigImage(images);
        ControllerOptions options;
        options.runStore = true;
        options.realEnd = true;
        ControllerFixture g({image.string()}, options);
        controller& c = *g.ctrl;
        struct sigaction before {};
        sigaction(number, nullptr, &before);
        if (before.sa_handler == SIG_IGN) QSKIP("the signal was ignored when the tests started, and stays so");
        terminationWatch watch;
        watchTermination(watch, c);
        startScan(g, image);
        QVERIFY(probe(c).job()->isRunning());
        QVERIFY(QTest::qWaitFor([&] { return fs::exists(g.store) && !fs::is_empty(g.store); }, 5000));

        const int status = runEventLoop([number] { kill(getpid(), number); });
        QCOMPARE(status, 128 + number);
        QVERIFY(!probe(c).job()->isRunning());
        QVERIFY(!fs::exists(g.store));
    }

    // Under a file-size limit (ulimit -f) the window's scan cuts the file that reaches it and
    // goes on; the limit's signal would have ended the program.
    void aFileSizeLimitCutsTheFileAndTheScanGoesOn() {
        constexpr rlim_t kLimit = 64 * 1024;
        scannedFixtureCard card({"jpg/ia-Reconyx_HC500_Hyperfire.jpg", "jpg/ia-Canon_40D.jpg"});
        // SIGXFSZ as ulimit -f in the shell that started the program leaves it.
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        struct sigaction previous {};
        sigaction(SIGXFSZ, &standard, &previous);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        const rlimit limited{kLimit, saved.rlim_max};
        bool scanned = false;
        {
            terminationWatch watch;
            watchTermination(watch, card.c());
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
            scanned = card.scanned();
            setrlimit(RLIMIT_FSIZE, &saved);
        }
        sigaction(SIGXFSZ, &previous, nullptr);
        QVERIFY(scanned);

        const auto& records = probe(card.c()).tableData().records();
        QCOMPARE(records.size(), std::size_t{2});
        QCOMPARE(records[0].ending, FileEnding::fileSystemLimit);
        QCOMPARE(fs::file_size(probe(card.c()).job()->store() / records[0].filename), std::uintmax_t{kLimit});
        QCOMPARE(records[1].ending, FileEnding::format);
    }

    void theEstimateLeavesOutThePausedTime() {
        QTemporaryDir images;
        const fs::path image = bigImage(images);
        ControllerFixture g({image.string()});
        controller& c = *g.ctrl;
        startScan(g, image);
        QTRY_VERIFY_WITH_TIMEOUT((c.timerFired(), sectorsShown(c) > 0), 10000);
        c.scanPage().resumeBtn->click();
        QTest::qWait(300);  // the loop finishes the chunk in hand
        c.timerFired();
        const double sectorsBefore = sectorsShown(c);
        const double estimateBefore = estimateShown(c);
        constexpr double kPauseSeconds = 3;
        QTest::qWait(int(kPauseSeconds * 1000));
        c.timerFired();
        QCOMPARE(sectorsShown(c), sectorsBefore);  // nothing read while paused
        c.scanPage().resumeBtn->click();
        QTRY_VERIFY_WITH_TIMEOUT((c.timerFired(), sectorsShown(c) > sectorsBefore), 10000);
        const double estimateAfter = estimateShown(c);
        const double partLeft = blocksShown(c) / sectorsBefore - 1;
        QVERIFY(partLeft > 1);
        QVERIFY2(estimateAfter < estimateBefore + partLeft * kPauseSeconds / 2,
                 qPrintable(QString("%1 s before the pause, %2 s after").arg(estimateBefore).arg(estimateAfter)));
        c.scanPage().stopBtn->click();
        QVERIFY(waitForEnd(c));
        drainAlerts(c);
    }

    // Select Page and Deselect Page change the page on screen, not the one chosen in the
    // page menu without Preview.
    void pageButtonsChangeThePageOnScreen_data() {
        QTest::addColumn<int>("shownMenuIndex");  // 0: the page the stage opened on
        QTest::addColumn<std::vector<int>>("expected");
        QTest::newRow("first page previewed") << 1 << std::vector<int>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
        QTest::newRow("first page as opened") << 0 << std::vector<int>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
    }
    void pageButtonsChangeThePageOnScreen() {
        QFETCH(int, shownMenuIndex);
        QFETCH(std::vector<int>, expected);
        ControllerFixture f;
        controller& c = *f.ctrl;
        addRecords(c, 12);
        c.goToStage(2);
        c.nextStage();
        QCOMPARE(c.currentStage(), 3);
        if (shownMenuIndex > 0) {
            c.previewView().form().recoveredFilesPopup->setCurrentIndex(shownMenuIndex);
            c.previewView().form().previewBtn->click();
        }
        drainAlerts(c);
        c.previewView().form().recoveredFilesPopup->setCurrentIndex(2);  // File0007.JPG - File0012.JPG, not previewed
        c.previewView().form().deselectBtn->click();
        QCOMPARE(recoverFlags(c), expected);
        QCOMPARE(c.previewView().form().selectedStatusTextField->text(),
                 QString::number(probe(c).tableData().selectedCount()));
        for (QCheckBox* box : c.previewView().checkBoxes()) QVERIFY(!box->isChecked());
        c.previewView().form().selectBtn->click();
        QCOMPARE(recoverFlags(c), std::vector<int>(12, 1));
    }
};

QTEST_MAIN(ScanControlTest)
#include "test_scan_control.moc"
