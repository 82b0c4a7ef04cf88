// Quitting and starting a new scan while found files are not saved, through the real
// controller on a scanned card: the question's buttons (move them to a folder, keep them,
// delete them, cancel) and where the files end; and quitting during a transfer, which the
// window shows to its end.
#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "scanned_card.h"
#include "screenshot.h"
#include "store/temp_store.h"
#include "support/choose_drive.h"
#include "ui_saveFinishPageView.h"
#include "ui_scanOptionsPageView.h"

namespace {

using Files = std::map<std::string, std::string>;

Files filesIn(const fs::path& folder) {
    Files files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file()) files[entry.path().filename().string()] = testSupport::bytesOfFile(entry.path());
    return files;
}

Files only(const Files& files, const std::vector<std::string>& names) {
    Files kept;
    for (const std::string& name : names) kept[name] = files.at(name);
    return kept;
}

QString text(const char* key) { return QString::fromStdString(loc(key)); }

// The ways a user asks to quit: the menu's Quit (Ctrl+Q), the window's close button, the
// wizard's Quit button.
enum class QuitBy { menu, windowClose, quitButton };

void askToQuit(controller& c, QuitBy way) {
    switch (way) {
        case QuitBy::menu:
            for (QAction* action : c.window()->findChildren<QAction*>())
                if (action->shortcut() == QKeySequence(QStringLiteral("Ctrl+Q"))) action->trigger();
            break;
        case QuitBy::windowClose: QVERIFY(!c.window()->close()); break;
        case QuitBy::quitButton: probe(c).closeButton()->click(); break;
    }
}

// The question about unsaved files: the safe choice is the default, Escape cancels, and the
// button that deletes is named so and is never the default.
void checkUnsavedQuestion(QMessageBox* box, bool movable) {
    QVERIFY(box);
    QCOMPARE(box->defaultButton()->text(), text(movable ? "move_them" : "keep_them"));
    QCOMPARE(box->escapeButton()->text(), QString("Cancel"));
    QCOMPARE(bool(alertButton(box, text("move_them"))), movable);
    QVERIFY(alertButton(box, text("keep_them")));
    QVERIFY(alertButton(box, text("delete_them")));
    QVERIFY(!alertButton(box, "OK"));
}

// One row for each answer to the question: move, keep, delete, and Cancel (0).
void answerRows() {
    QTest::addColumn<int>("answer");
    QTest::newRow("move") << int(kAnswerMove);
    QTest::newRow("keep") << int(kAnswerKeep);
    QTest::newRow("delete") << int(kAnswerDelete);
    QTest::newRow("cancel") << 0;
}

// Chooses folder in the picker that the move path opens, as a user does.
bool pickFolder(controller& c, const fs::path& folder) {
    QFileDialog* picker = nullptr;
    if (!QTest::qWaitFor(
            [&] {
                picker = c.window()->findChild<QFileDialog*>();
                return picker && picker->isVisible();
            },
            5000))
        return false;
    picker->setDirectory(QString::fromStdString(folder.parent_path().string()));
    picker->selectFile(QString::fromStdString(folder.string()));
    return QMetaObject::invokeMethod(picker, "accept");
}

// The picker keeps its history in the user's settings, written at exit: not into a fixture's
// home, which is gone by then.
struct RealHome {
    QByteArray home = qgetenv("HOME");
    void restore() const { qputenv("HOME", home); }
};

// Answers the question before a new scan as a user does: Move picks moveTo in the folder
// picker, Keep reads where the files were set aside (beside the store). heldIn: where the
// files went, nothing for Delete.
void answerBeforeNewScan(controller& c, int answer, const fs::path& moveTo, const fs::path& store,
                         const RealHome& realHome, fs::path& heldIn) {
    if (answer == kAnswerMove) {
        heldIn = moveTo;
        fs::create_directories(heldIn);
        QVERIFY(answerAlert(c, text("move_them")));
        realHome.restore();
        QVERIFY(pickFolder(c, heldIn));
    } else if (answer == kAnswerKeep) {
        QVERIFY(answerAlert(c, text("keep_them")));
        QVERIFY(c.currentAlert());
        const QString told = c.currentAlert()->text();
        QVERIFY2(told.startsWith(text("files_kept_in")), qPrintable(told));
        heldIn = told.section('"', 1, 1).toStdString();
        QCOMPARE(heldIn.parent_path(), store.parent_path());
    } else {
        QVERIFY(answerAlert(c, text("delete_them")));
    }
}

}  // namespace

Q_DECLARE_METATYPE(QuitBy)

class QuitFlowTest : public QObject {
    Q_OBJECT
private slots:
    // After a scan, before any transfer: each way of quitting asks first, and every answer
    // puts the found files where it says. File0002 is not chosen.
    void quitAfterAScanAsksWhatBecomesOfTheFoundFiles_data() {
        QTest::addColumn<QuitBy>("way");
        QTest::addColumn<int>("answer");
        for (const auto& [name, way] : {std::pair{"menu", QuitBy::menu}, std::pair{"close", QuitBy::windowClose},
                                        std::pair{"button", QuitBy::quitButton}})
            for (const auto& [choice, answer] :
                 {std::pair{"move", int(kAnswerMove)}, std::pair{"keep", int(kAnswerKeep)},
                  std::pair{"delete", int(kAnswerDelete)}, std::pair{"cancel", 0}})
                QTest::newRow(QByteArray(name) + ", " + choice) << way << answer;
    }
    void quitAfterAScanAsksWhatBecomesOfTheFoundFiles() {
        QFETCH(QuitBy, way);
        QFETCH(int, answer);
        const RealHome realHome;
        scannedFixtureCard card({"jpg/ia-Canon_40D.jpg", "jpg/ia-Kodak_CX7530.jpg", "tif/ia-Arbitro_MM_lzw.tif"});
        QVERIFY(card.scanned());
        controller& c = card.c();
        const fs::path store = card.fixture.store;
        QCOMPARE(probe(c).tableData().count(), std::size_t{3});
        c.nextStage();  // the preview
        probe(c).tableData().setRecoverByName("File0002.JPG", 0);
        const Files carved = filesIn(store);
        QCOMPARE(carved.size(), std::size_t{3});

        askToQuit(c, way);
        askToQuit(c, way);  // pressed again while asked: one question
        QCOMPARE(c.queuedAlerts(), 0);
        QCOMPARE(card.fixture.quitRequests, 0);
        QMessageBox* box = c.currentAlert();
        checkUnsavedQuestion(box, true);
        const std::string asked = box->text().toStdString();
        QVERIFY2(asked.starts_with(loc("found_files_question") + " 3\n\"" + store.string() + "\""), asked.c_str());
        if (way == QuitBy::menu && answer == kAnswerMove) snapshot(box, "quitflow-quit-after-scan");

        if (answer == 0) {
            QTest::keyClick(box, Qt::Key_Escape);
            QVERIFY(!c.currentAlert());
            QCOMPARE(card.fixture.quitRequests, 0);
            QVERIFY(c.window()->isVisible());
            QCOMPARE(c.currentStage(), 3);
            QCOMPARE(filesIn(store), carved);
            return;
        }
        if (answer == kAnswerMove) {
            const fs::path folder = fs::path(card.dir.path().toStdString()) / "moved";
            fs::create_directories(folder);
            QVERIFY(answerAlert(c, text("move_them")));
            realHome.restore();
            QVERIFY(pickFolder(c, folder));
            // The transfer's page shows the move; the quit follows its end.
            QCOMPARE(probe(c).tabs()->currentIndex(), 4);
            QTRY_COMPARE_WITH_TIMEOUT(card.fixture.quitRequests, 1, 20000);
            QCOMPARE(filesIn(folder), only(carved, {"File0001.JPG", "File0003.TIF"}));
            QCOMPARE(filesIn(store), only(carved, {"File0002.JPG"}));
            c.applicationWillTerminate();
            QVERIFY(!fs::exists(store));
            return;
        }
        QVERIFY(answerAlert(c, text(answer == kAnswerKeep ? "keep_them" : "delete_them")));
        QCOMPARE(card.fixture.quitRequests, 1);
        const bool root = geteuid() == 0;
        if (root) qputenv("PKEXEC_UID", "65534");
        c.applicationWillTerminate();
        qunsetenv("PKEXEC_UID");
        if (answer == kAnswerDelete) {
            QVERIFY(!fs::exists(store));
            return;
        }
        // Kept: every found file, chosen or not, in the store, which is now the user's and
        // which no later run takes for a left-over.
        QCOMPARE(filesIn(store), carved);
        QVERIFY(!fs::exists(store / kRunStoreOwnerName));
        if (root) {
            struct stat info {};
            QCOMPARE(::stat((store / "File0002.JPG").c_str(), &info), 0);
            QCOMPARE(info.st_uid, uid_t{65534});
        }
    }

    // Quit as the last page opens, before its transfer has begun: the transfer waits for the
    // answer, and Cancel lets it begin.
    void aTransferAboutToBeginWaitsForTheAnswer() {
        scannedFixtureCard card({"jpg/ia-Canon_40D.jpg"});
        QVERIFY(card.scanned());
        controller& c = card.c();
        c.nextStage();
        c.nextStage();
        QCOMPARE(c.currentStage(), 4);
        askToQuit(c, QuitBy::menu);
        QVERIFY(c.currentAlert());
        QTest::qWait(500);  // past the delay after which the page begins its transfer
        QVERIFY(!probe(c).transfer()->running() && !c.completed());
        QTest::keyClick(c.currentAlert(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(c.completed(), 20000);
        QCOMPARE(filesIn(card.card.destination).size(), std::size_t{1});
        QCOMPARE(card.fixture.quitRequests, 0);
    }

    // A scan still running: the question holds it, offers no move (the files are still being
    // carved), and Cancel lets it go on as it was.
    void quitDuringAScanHoldsItWhileAsking() {
        scannedFixtureCard card({"jpg/ia-Canon_40D.jpg"});
        QVERIFY(card.scanned());
        controller& c = card.c();
        probe(c).action() = true;  // the scan as it stands while it runs
        askToQuit(c, QuitBy::quitButton);
        checkUnsavedQuestion(c.currentAlert(), false);
        QVERIFY(c.currentAlert()->text().startsWith(text("unsaved_scan_running")));
        QVERIFY(probe(c).sleeping());
        QVERIFY(answerAlert(c, "Cancel"));
        QVERIFY(!probe(c).sleeping());
        probe(c).action() = false;
        QCOMPARE(card.fixture.quitRequests, 0);
    }

    // A new scan after a partial save (the card's second file took no name at the destination)
    // would empty the store: each answer puts the chosen file left there where it says, and
    // the new scan follows, into the destination the user gave it.
    void aNewScanAfterAPartialSaveAsksWhatBecomesOfTheRest_data() { answerRows(); }
    void aNewScanAfterAPartialSaveAsksWhatBecomesOfTheRest() {
        QFETCH(int, answer);
        const RealHome realHome;
        scannedFixtureCard card({"jpg/ia-Canon_40D.jpg", "jpg/ia-Kodak_CX7530.jpg"});
        const fs::path root = card.dir.path().toStdString(), store = card.fixture.store;
        std::ofstream(card.card.destination / "File0002.JPG") << "the user's own";
        QVERIFY(card.scanned());
        controller& c = card.c();
        c.nextStage();
        c.nextStage();
        QTRY_VERIFY_WITH_TIMEOUT(c.completed(), 20000);
        drainAlerts(c);
        const Files rest = filesIn(store);
        QCOMPARE(rest.size(), std::size_t{1});

        c.nextStage();  // Finish
        c.nextStage();
        QCOMPARE(c.currentStage(), 1);
        QVERIFY(testSupport::chooseDrive(c, card.card.image));
        const fs::path next = root / "next";
        c.scanOptionsPage().destFolderField->setText(QString::fromStdString(next.string()));
        QSignalSpy ended(probe(c).job(), &scanJob::ended);
        c.nextStage();
        QCOMPARE(c.currentStage(), 1);
        QMessageBox* box = c.currentAlert();
        checkUnsavedQuestion(box, true);
        QVERIFY(box->text().startsWith(text("unmoved_files_question") + " 1"));
        QVERIFY(box->text().contains(text("unmoved_files_new_scan")));
        if (answer == kAnswerMove) snapshot(box, "quitflow-new-scan-question");

        if (answer == 0) {
            QTest::keyClick(box, Qt::Key_Escape);
            QCOMPARE(c.currentStage(), 1);
            QVERIFY(!c.currentAlert());
            QCOMPARE(filesIn(store), rest);
            probe(c).transfer()->forgetUnmovedFiles();  // the fixture's store goes with it
            return;
        }
        fs::path heldIn;
        answerBeforeNewScan(c, answer, root / "moved", store, realHome, heldIn);
        if (QTest::currentTestFailed()) return;
        if (answer == kAnswerKeep) snapshot(c.currentAlert(), "quitflow-new-scan-kept");
        QTRY_COMPARE_WITH_TIMEOUT(c.currentStage(), 2, 20000);
        QVERIFY(ended.count() > 0 || ended.wait(60000));
        drainAlerts(c);
        QCOMPARE(probe(c).destFolder(), next.string());
        QCOMPARE(probe(c).tableData().count(), std::size_t{2});
        if (!heldIn.empty()) QCOMPARE(filesIn(heldIn), rest);
        // Set aside: no run takes the folder for a left-over of its own.
        if (answer == kAnswerKeep) {
            QVERIFY(!fs::exists(heldIn / kRunStoreOwnerName));
            removeStaleRunStores(store.parent_path());
            QCOMPARE(filesIn(heldIn), rest);
        }
        if (answer == kAnswerDelete) QCOMPARE(std::distance(fs::directory_iterator(store.parent_path()), {}), 1);
    }

    // Back from the results to the options, then Next: the new scan would empty the store of
    // the files just found. Each answer puts them where it says (File0002 is not chosen), and
    // the new scan follows.
    void aNewScanAfterGoingBackAsksWhatBecomesOfTheFoundFiles_data() { answerRows(); }
    void aNewScanAfterGoingBackAsksWhatBecomesOfTheFoundFiles() {
        QFETCH(int, answer);
        const RealHome realHome;
        scannedFixtureCard card({"jpg/ia-Canon_40D.jpg", "jpg/ia-Kodak_CX7530.jpg"});
        QVERIFY(card.scanned());
        controller& c = card.c();
        const fs::path root = card.dir.path().toStdString(), store = card.fixture.store;
        c.nextStage();  // the preview
        probe(c).tableData().setRecoverByName("File0002.JPG", 0);
        const Files found = filesIn(store);
        QCOMPARE(found.size(), std::size_t{2});
        c.prevStage();
        c.prevStage();
        QCOMPARE(c.currentStage(), 1);
        QSignalSpy ended(probe(c).job(), &scanJob::ended);
        c.nextStage();
        QCOMPARE(c.currentStage(), 1);
        QCOMPARE(ended.count(), 0);
        QMessageBox* box = c.currentAlert();
        checkUnsavedQuestion(box, true);
        const std::string asked = box->text().toStdString();
        QVERIFY2(asked.starts_with(loc("found_files_question") + " 2\n\"" + store.string() + "\""), asked.c_str());
        QVERIFY(box->text().contains(text("found_files_new_scan")));
        if (answer == kAnswerMove) snapshot(box, "quitflow-new-scan-after-back");

        if (answer == 0) {
            QTest::keyClick(box, Qt::Key_Escape);
            QCOMPARE(c.currentStage(), 1);
            QVERIFY(!c.currentAlert());
            QCOMPARE(filesIn(store), found);
            return;
        }
        fs::path heldIn;
        answerBeforeNewScan(c, answer, root / "moved", store, realHome, heldIn);
        if (QTest::currentTestFailed()) return;
        const Files held = answer == kAnswerMove ? only(found, {"File0001.JPG"}) : found;
        // One question: the new scan runs once the answer is carried out.
        QTRY_COMPARE_WITH_TIMEOUT(c.currentStage(), 2, 20000);
        QVERIFY(ended.count() > 0 || ended.wait(60000));
        drainAlerts(c);
        QCOMPARE(probe(c).tableData().count(), std::size_t{2});
        if (!heldIn.empty()) QCOMPARE(filesIn(heldIn), held);
        if (answer == kAnswerKeep) QVERIFY(!fs::exists(heldIn / kRunStoreOwnerName));
    }

    // Quitting during a transfer onto another file system (a copy each): the window stays on
    // the transfer's page, says it is being finished, and quits at its end; its Cancel stops
    // after the file in hand, each file then whole in the destination or still in the store,
    // and the rest are asked about before the quit.
    void quitDuringATransferShowsItToItsEnd_data() {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("to its end") << false;
        QTest::newRow("cancel") << true;
    }
    void quitDuringATransferShowsItToItsEnd() {
        QFETCH(bool, cancel);
        const fs::path shm = "/dev/shm";
        struct stat tmpStatus {
        }, shmStatus{};
        ControllerFixture f;
        if (::stat(shm.c_str(), &shmStatus) != 0 || ::stat(f.store.parent_path().c_str(), &tmpStatus) != 0 ||
            shmStatus.st_dev == tmpStatus.st_dev)
            QSKIP("no second file system at /dev/shm");
        controller& c = *f.ctrl;
        QTemporaryDir dest(QString::fromStdString((shm / "kelvarion-quit-XXXXXX").string()));
        QVERIFY(dest.isValid());
        constexpr int kFiles = 3000;
        fs::create_directories(f.store);
        Files carved;
        for (int i = 1; i <= kFiles; ++i) {
            FoundFileRecord record;
            record.number = i;
            record.filename = QString::asprintf("File%04d.JPG", i).toStdString();
            record.extension = "JPG";
            carved[record.filename] = std::string(16384, char('a' + i % 26));
            std::ofstream(f.store / record.filename, std::ios::binary) << carved[record.filename];
            probe(c).tableData().append(record);
        }
        c.window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(c.window()));
        c.scanOptionsPage().destFolderField->setText(dest.path());
        holdAsChecked(*probe(c).transfer(), dest.path().toStdString());
        c.goToStage(3);
        c.nextStage();
        QTRY_VERIFY_WITH_TIMEOUT(probe(c).transfer()->running(), 5000);

        askToQuit(c, QuitBy::menu);
        QVERIFY(c.currentAlert());
        QCOMPARE(c.currentAlert()->text(), text("quit_transfer"));
        QCOMPARE(c.currentAlert()->defaultButton()->text(), text("quit_after_transfer"));
        if (!cancel) snapshot(c.currentAlert(), "quitflow-quit-transfer-question");
        QVERIFY(answerAlert(c, text("quit_after_transfer")));
        QCOMPARE(f.quitRequests, 0);
        QCOMPARE(probe(c).tabs()->currentIndex(), 4);
        QCOMPARE(c.saveFinishPage().saveFinishText->text(), text("finishing_before_quit"));
        QPushButton* stop = probe(c).transfer()->stopButton();
        QVERIFY(stop && stop->isVisible() && stop->isEnabled());
        // Asked again, it waits as it is.
        askToQuit(c, QuitBy::windowClose);
        QVERIFY(!c.currentAlert());
        if (!cancel) snapshot(c.window(), "quitflow-finishing-transfer");

        if (cancel) {
            stop->click();
            QTRY_VERIFY_WITH_TIMEOUT(!probe(c).transfer()->running() && c.currentAlert(), 60000);
            // Told what was not moved, then asked about it: no quit yet.
            QVERIFY(c.currentAlert()->text().startsWith(text("saving_not_moved")));
            QVERIFY(c.currentAlert()->text().contains(text("transfer_stopped")));
            QVERIFY(answerAlert(c, "OK"));
            checkUnsavedQuestion(c.currentAlert(), true);
            QCOMPARE(f.quitRequests, 0);
            const Files moved = filesIn(dest.path().toStdString()), left = filesIn(f.store);
            QVERIFY2(moved.size() < std::size_t{kFiles}, "the transfer was not stopped");
            QCOMPARE(moved.size() + left.size(), std::size_t{kFiles});
            for (const Files* part : {&moved, &left})
                for (const auto& [name, bytes] : *part) QVERIFY2(bytes == carved.at(name), name.c_str());
            QVERIFY(answerAlert(c, text("keep_them")));
            QCOMPARE(f.quitRequests, 1);
            return;
        }
        std::vector<int> barSeen;
        bool hidden = false;
        QTimer tick;
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (f.quitRequests > 0) return;
            hidden = hidden || !c.window()->isVisible();
            barSeen.push_back(c.saveFinishPage().transferProgress->value());
        });
        tick.start();
        QTRY_COMPARE_WITH_TIMEOUT(f.quitRequests, 1, 120000);
        tick.stop();
        QVERIFY(!hidden);
        QVERIFY(std::any_of(barSeen.begin(), barSeen.end(), [](int value) { return value > 0 && value < kFiles; }));
        QCOMPARE(filesIn(dest.path().toStdString()).size(), std::size_t{kFiles});
        QCOMPARE(c.saveFinishPage().saveFinishText->text(), text("savefinish_text"));
        QVERIFY(!probe(c).transfer()->stopButton()->isVisible());
    }
};

QTEST_MAIN(QuitFlowTest)
#include "test_quit_flow.moc"
