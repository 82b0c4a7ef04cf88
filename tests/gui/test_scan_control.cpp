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

#include "controller_fixture.h"
#include "results/ui/foundFileTableModel.h"
#include "results/ui/previewPageView.h"
#include "scan/found_file_record.h"
#include "scan/ui/scanJob.h"
#include "scanned_card.h"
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
    c.tabs->setCurrentIndex(1);
    c.nextButton->click();
    // Whether the destination has room for a 64 GiB drive depends on the machine: that
    // warning is no part of what these tests look at.
    if (c.currentAlert() && c.currentAlert()->text().toStdString() == loc("no_enough_diskspace")) answerAlert(c, "OK");
}

bool waitForEnd(controller& c) {
    QSignalSpy ended(c.job.get(), &scanJob::ended);
    return !c.job->isRunning() || ended.wait(60000);
}

// What the scan page's labels show: "Sectors scanned: 12/34" gives 12 and 34, "...: 1:05" 65 seconds.
double sectorsShown(const controller& c) {
    const QString text = c.scanPage().sectorsScannedTextField->text();
    return text.section(": ", -1).section('/', 0, 0).toDouble();
}
double blocksShown(const controller& c) {
    return c.scanPage().sectorsScannedTextField->text().section('/', -1).toDouble();
}
double estimateShown(const controller& c) {
    const QString time = c.scanPage().completionTextField->text().section(": ", -1);
    return time.section(':', 0, 0).toDouble() * 60 + time.section(':', 1, 1).toDouble();
}

void addRecords(controller& c, int count) {
    for (int i = 1; i <= count; ++i) {
        FoundFileRecord r;
        r.number = i;
        r.filename = "File" + QString::number(i).rightJustified(4, '0').toStdString() + ".JPG";
        r.extension = "JPG";
        c.tableModel->append(r);  // as the scan hands them over: the table and its view know
    }
}

std::vector<int> recoverFlags(const controller& c) {
    std::vector<int> flags;
    for (const auto& r : c.tableData.records()) flags.push_back(r.recover);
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
        QVERIFY(c.job->isRunning());
        QVERIFY(!c.backButton->isEnabled());
        QVERIFY(!c.nextButton->isEnabled());
        QTest::qWait(50);
        QVERIFY(!c.backButton->isEnabled());
        c.prevStage();  // nothing while the scan runs
        QCOMPARE(c.currentStage(), 2);

        c.scanPage().stopBtn->click();
        QVERIFY(!c.backButton->isEnabled());
        QVERIFY(!c.nextButton->isEnabled());
        std::vector<std::string> alerts;
        if (answerBeforeTheEnd) alerts = drainAlerts(c);
        QVERIFY(waitForEnd(c));
        for (const auto& text : drainAlerts(c)) alerts.push_back(text);
        QCOMPARE(alerts, (std::vector<std::string>{loc("scan_stopped"), loc("no_files_detected")}));
        QVERIFY(c.backButton->isEnabled());
        QVERIFY(!c.nextButton->isEnabled());
        QVERIFY(!c.scanPage().stopBtn->isEnabled());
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
        QVERIFY(!c.nextButton->isEnabled());
        QVERIFY(c.backButton->isEnabled());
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
        QCOMPARE(c.tabs->currentIndex(), 1);
        QVERIFY(!c.job->isRunning());
        QVERIFY(!c.action);
        QVERIFY(!c.scanPage().resumeBtn->isEnabled());
        QVERIFY(!c.scanPage().stopBtn->isEnabled());
        QVERIFY(c.backButton->isEnabled());
        QVERIFY(c.nextButton->isEnabled());
        QCOMPARE(c.aStage->getPassed(), 2);
        QCOMPARE(c.bStage->getPassed(), 1);
        QCOMPARE(c.cStage->getPassed(), 0);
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
        QVERIFY(c.job->isRunning());
        QTRY_VERIFY_WITH_TIMEOUT((c.timerFired(), sectorsShown(c) > 0), 10000);  // the loop has begun
        if (paused) c.scanPage().resumeBtn->click();
        c.closeButton->click();
        QVERIFY(c.sleeping);  // held while the question is open
        QVERIFY(answerAlert(c, "Cancel"));
        QCOMPARE(c.sleeping.load(), paused);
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
        QVERIFY(c.job->isRunning());
        QVERIFY(QTest::qWaitFor([&] { return fs::exists(g.store) && !fs::is_empty(g.store); }, 5000));

        const int status = runEventLoop([number] { kill(getpid(), number); });
        QCOMPARE(status, 128 + number);
        QVERIFY(!c.job->isRunning());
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

        const auto& records = card.c().tableData.records();
        QCOMPARE(records.size(), std::size_t{2});
        QCOMPARE(records[0].ending, FileEnding::fileSystemLimit);
        QCOMPARE(fs::file_size(card.c().job->store() / records[0].filename), std::uintmax_t{kLimit});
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
        QCOMPARE(c.previewView().form().selectedStatusTextField->text(), QString::number(c.tableData.selectedCount()));
        for (QCheckBox* box : c.previewView().checkBoxes()) QVERIFY(!box->isChecked());
        c.previewView().form().selectBtn->click();
        QCOMPARE(recoverFlags(c), std::vector<int>(12, 1));
    }
};

QTEST_MAIN(ScanControlTest)
#include "test_scan_control.moc"
