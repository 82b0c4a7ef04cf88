// The last stage: moving the chosen files, the message at the end, the folder picker and
// the button that shows the destination.
#include <QFileDialog>
#include <QMainWindow>
#include <QStackedWidget>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>

#include <fstream>

#include "platform/desktop_open.h"
#include "results/ui/transferPage.h"
#include "scanned_card.h"
#include "screenshot.h"
#include "test_results_window.h"
#include "ui_saveFinishPageView.h"
#include "ui_scanOptionsPageView.h"

namespace fs = std::filesystem;

namespace {

// Puts a single transferPage on a test window, with the store and the destination in temporary
// folders of their own. The page keeps working on the list and the destFolder it was given, so a
// test may fill f.list after construction and read f.destFolder afterwards. The order of the
// members matters: the paths read the temporary folders, and the page, declared last, is built
// after what it uses and destroyed before it.
struct TransferFixture {
    QTemporaryDir storeDir, destinationDir;
    fs::path store{storeDir.path().toStdString()};
    fs::path destination{destinationDir.path().toStdString()};
    ResultsTestWindow t;
    foundFileList list;
    std::string destFolder = "the controller's destination";
    transferPage page{t.w, list, t.alert, destFolder, store, platform::FileOwner{}};

    TransferFixture() {
        // The folder goes into the field and also through holdAsChecked, because no scan runs in
        // this fixture that would have checked the destination first.
        t.w.destFolderField->setText(QString::fromStdString(destination.string()));
        holdAsChecked(page, destination);
        // Both buttons start in the opposite of the state expected after a transfer, so the checks
        // on them can't pass unless the page has changed them.
        t.w.backButton->setEnabled(true);
        t.w.nextButton->setEnabled(false);
    }
};

// A directory_iterator gives its entries in no defined order, so the names are sorted before a
// test compares them with a literal list. An empty folder gives an empty vector.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Qt Test runs the private slots as tests. Some drive the page alone through TransferFixture,
// where messages are bare keys such as saving_done; others go through a whole controller, where
// the expected text comes from loc(). A failed QVERIFY or QCOMPARE returns from the slot at once,
// so the statements after it are skipped and just the destructors still clean up.
class TestTransferPage : public QObject {
    Q_OBJECT
private slots:
    void movesExactlyTheChosenFilesUnchanged() {
        TransferFixture f;
        // The carved files are numbered in the order given here, which makes them File0001.JPG,
        // File0002.TIF and File0003.MOV. The names used below depend on that order.
        f.list = carvedFiles(f.store,
                             {"jpg/ia-Canon_40D.jpg", "tif/ia-Arbitro_MM_lzw.tif", "mov/ff-h264_aac_640x480_4s.mov"});
        f.list.setRecoverByName("File0002.TIF", 0);
        // These bytes must be read before the transfer, since the move takes the file out of the
        // store.
        const QByteArray mov = fileBytes(f.store / "File0003.MOV");
        f.page.transferFiles();
        // The transfer may end after transferFiles() has returned, so the event loop is run until
        // completed() holds. Looking into the folder straight away could find it half filled.
        QTRY_VERIFY(f.page.completed());

        QCOMPARE(namesIn(f.destination), (std::vector<std::string>{"File0001.JPG", "File0003.MOV"}));
        QCOMPARE(fileBytes(f.destination / "File0001.JPG"), fileBytes(fixture("jpg/ia-Canon_40D.jpg")));
        QCOMPARE(fileBytes(f.destination / "File0003.MOV"), mov);
        // The unticked file is the one left behind, which also shows that the two chosen files
        // were moved and not copied.
        QCOMPARE(namesIn(f.store), std::vector<std::string>{"File0002.TIF"});
        // The bar counts the chosen files and not the listed ones: three are in the list, one is
        // unticked, so its maximum is 2.
        QCOMPARE(f.t.s.transferProgress->maximum(), 2);
        QCOMPARE(f.t.s.transferProgress->value(), 2);
        QCOMPARE(f.t.s.recoveredFilesStore->text(),
                 "recovered_files_saved 2\nrecovered_files_save " + QString::fromStdString(f.destination.string()));
        QVERIFY(!f.t.w.backButton->isEnabled());
        QVERIFY(f.t.w.nextButton->isEnabled());
        QVERIFY(f.page.completed());
        // Comparing the whole vector proves that there was exactly one alert. The number beside
        // the text is 0 for a success; a file missing from the store gives kAlertDataFailure
        // instead.
        QCOMPARE(f.t.alerts, (std::vector<std::pair<std::string, int>>{{"saving_done", 0}}));
        QVERIFY(!f.page.holdsUnmovedChosenFiles());
    }

    void nothingChosenStillSaysDone() {
        TransferFixture f;
        f.list = carvedFiles(f.store, {"jpg/ia-Canon_40D.jpg"});
        f.list.setRecoverAll(0);
        // The bar is given an old range first, so that the page has to set it itself. A
        // QProgressBar whose minimum and maximum are both 0 shows the busy animation, so the
        // number of chosen files, 0 here, can't simply become the maximum.
        f.t.s.transferProgress->setRange(0, 9);
        f.page.transferFiles();
        QTRY_VERIFY(f.page.completed());
        QCOMPARE(f.t.s.transferProgress->value(), 0);
        QVERIFY(f.t.s.transferProgress->maximum() > 0);  // an empty bar, not a busy one
        QVERIFY(namesIn(f.destination).empty());
        QVERIFY(f.page.completed());
        QCOMPARE(f.t.alerts, (std::vector<std::pair<std::string, int>>{{"saving_done", 0}}));
    }

    void aTakenNameIsToldAndTheFileKept() {
        TransferFixture f;
        f.list = carvedFiles(f.store, {"jpg/ia-Canon_40D.jpg", "jpg/ia-Kodak_CX7530.jpg", "tif/ia-Arbitro_MM_lzw.tif"});
        // The second of the three names is taken before the transfer starts. The files on either
        // side of it show that one refusal does not stop the rest.
        writeBytes(f.destination / "File0002.JPG", "the user's own file");
        f.page.transferFiles();
        QTRY_VERIFY(f.page.completed());

        QCOMPARE(fileBytes(f.destination / "File0002.JPG"), QByteArray("the user's own file"));
        QCOMPARE(fileBytes(f.store / "File0002.JPG"), fileBytes(fixture("jpg/ia-Kodak_CX7530.jpg")));
        // The bar counts files dealt with, not files saved: two moved and one refused make 3 of 3,
        // so it ends full in spite of the failure.
        QCOMPARE(f.t.s.transferProgress->value(), 3);
        QCOMPARE(f.t.s.transferProgress->maximum(), 3);
        QCOMPARE(f.t.alerts.size(), 1u);
        const std::string& message = f.t.alerts[0].first;
        // A find() result of 0 means that the message begins with this text, so the count comes
        // before the folder and the reasons.
        QVERIFY2(message.find("saving_not_moved 1\n") == 0, message.c_str());
        QVERIFY2(message.find("\"" + f.store.string() + "\"") != std::string::npos, message.c_str());
        QVERIFY2(message.find("File0002.JPG: File exists") != std::string::npos, message.c_str());
        QVERIFY(f.page.completed());

        // The state that the termination and the next scan ask before the store goes.
        QVERIFY(f.page.holdsUnmovedChosenFiles());
        QCOMPARE(f.page.unmovedChosenFiles().size(), 1u);
        QVERIFY(f.page.unmovedFilesQuestion().find("unmoved_files_question 1") == 0);
        fs::remove(f.store / "File0002.JPG");  // saved elsewhere by the user
        // The answer follows what is in the store at the moment of asking. Removing the file
        // changes it from true to false with no call to the page in between.
        QVERIFY(!f.page.holdsUnmovedChosenFiles());
    }

    void aChosenFileGoneFromTheStoreIsCounted() {
        TransferFixture f;
        f.list = carvedFiles(f.store, {"jpg/ia-Canon_40D.jpg", "jpg/ia-Kodak_CX7530.jpg"});
        // The file goes after the list was made, so the page meets a record whose file no longer
        // exists.
        fs::remove(f.store / "File0001.JPG");
        f.page.transferFiles();
        QTRY_VERIFY(f.page.completed());
        QCOMPARE(namesIn(f.destination), std::vector<std::string>{"File0002.JPG"});
        // The missing file is counted as dealt with too: one moved and one missing give 2.
        QCOMPARE(f.t.s.transferProgress->value(), 2);
        QCOMPARE(f.t.alerts, (std::vector<std::pair<std::string, int>>{{"saving_missing 1", kAlertDataFailure}}));
        // A missing file is not an unmoved one. Nothing of it is left in the store to rescue, so
        // it must not hold up a quit or the next scan.
        QVERIFY(!f.page.holdsUnmovedChosenFiles());
    }

    // A scanned card whose second file's name is taken at the destination: the last page
    // counts both outcomes, Enter at the questions keeps the file, and the rest goes to a
    // second folder chosen on the page, which must pass the checks before a scan.
    void aFailedTransferOffersAnotherFolderForTheRest() {
        QTemporaryDir cardDir;
        const fs::path root = cardDir.path().toStdString();
        const fs::path image =
            makeCard(root / "card.img", {fixture("jpg/ia-Canon_40D.jpg"), fixture("jpg/ia-Kodak_CX7530.jpg"),
                                         fixture("jpg/ia-Fujifilm_FinePix_E500.jpg")});
        // The three paths are siblings under one root, which lets the picker below start in the
        // root and select one of them.
        const fs::path dest = root / "saved", second = root / "second", blocker = root / "a file";
        fs::create_directories(dest);
        writeBytes(dest / "File0002.JPG", "the user's own file");
        writeBytes(blocker, "not a folder");
        // Taken before the ControllerFixture exists, so that it is the home of the test process
        // and not the temporary one of the fixture.
        const QByteArray home = qgetenv("HOME");
        ControllerFixture f({image.string()});
        controller& c = *f.ctrl;
        c.window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(c.window()));
        QVERIFY(scanThroughController(c, image, dest));
        QCOMPARE(probe(c).tableData().count(), std::size_t{3});
        // Kept for the comparison after the second transfer, when the file will have left the
        // store.
        const QByteArray carved = fileBytes(f.store / "File0002.JPG");
        // Two steps lead from the scan's result to stage 4. Arriving there starts the transfer, so
        // no separate call is needed.
        c.nextStage();
        c.nextStage();
        QCOMPARE(c.currentStage(), 4);
        QTRY_VERIFY_WITH_TIMEOUT(c.completed(), 20000);
        const QString page = c.saveFinishPage().recoveredFilesStore->text();
        QVERIFY2(page.contains(QString::fromStdString(loc("recovered_files_saved") + " 2")), qPrintable(page));
        QVERIFY2(page.contains(QString::fromStdString(loc("recovered_files_not_saved") + " 1")), qPrintable(page));
        QVERIFY2(page.contains(QString::fromStdString(f.store.string())), qPrintable(page));
        QPushButton* rest = probe(c).transfer()->moveTheRestButton();
        QVERIFY(rest && rest->isVisible() && rest->isEnabled());
        QVERIFY(probe(c).nextButton()->isEnabled());
        QVERIFY(c.currentAlert()->text().startsWith(QString::fromStdString(loc("saving_not_moved") + " 1")));
        // The alert has to be cleared here, otherwise currentAlert() below could still return this
        // one instead of the question about quitting.
        drainAlerts(c);

        // The quit, from the menu or the wizard's button, asks about the file; Enter moves it.
        c.terminate();
        QCOMPARE(c.currentAlert()->defaultButton()->text().toStdString(), loc("move_them"));
        QVERIFY(answerAlert(c, "Cancel"));
        c.closeApp();
        QCOMPARE(c.currentAlert()->defaultButton()->text().toStdString(), loc("move_them"));
        QVERIFY(answerAlert(c, "Cancel"));
        // Both ways of quitting were answered with Cancel, so no request to quit may have got
        // through.
        QCOMPARE(f.quitRequests, 0);

        // A file is no folder: refused as before a scan, the destination unchanged.
        probe(c).transfer()->moveTheRestTo(QString::fromStdString(blocker.string()));
        // The refusal is there as soon as the call returns, so there is no wait: the folder is
        // checked before a move begins.
        QVERIFY(c.currentAlert());
        QVERIFY(c.currentAlert()->text().contains(QString::fromStdString(loc("ignoring_cache2"))));
        drainAlerts(c);
        QCOMPARE(c.scanOptionsPage().destFolderField->text(), QString::fromStdString(dest.string()));
        QVERIFY(fs::exists(f.store / "File0002.JPG"));

        fs::create_directories(second);
        // The picker keeps its history in the user's settings, written at exit: not into the
        // fixture's home, which is gone by then.
        qputenv("HOME", home);
        rest->click();
        // The click returns while the picker is open, which is why the test can find it as a child
        // of the window and work it from here.
        auto* picker = c.window()->findChild<QFileDialog*>();
        QVERIFY(picker);
        picker->setDirectory(QString::fromStdString(root.string()));
        picker->selectFile(QString::fromStdString(second.string()));
        // QFileDialog declares accept() as protected, so it is called by name through the
        // meta-object.
        QMetaObject::invokeMethod(picker, "accept");
        // The end is told by running() and the alert. The first transfer has already made
        // completed() true, so that alone would not show that the second one is over.
        QTRY_VERIFY_WITH_TIMEOUT(!probe(c).transfer()->running() && c.currentAlert(), 20000);
        QCOMPARE(drainAlerts(c), std::vector<std::string>{loc("saving_done")});
        QCOMPARE(fileBytes(second / "File0002.JPG"), carved);
        QCOMPARE(fileBytes(dest / "File0002.JPG"), QByteArray("the user's own file"));
        // The first transfer brought files 1 and 3 here, and the name between them still belongs
        // to the user's own file. The second transfer added nothing to this folder.
        QCOMPARE(namesIn(dest), (std::vector<std::string>{"File0001.JPG", "File0002.JPG", "File0003.JPG"}));
        QVERIFY(!probe(c).transfer()->holdsUnmovedChosenFiles());
        // Both folders are named, each with the files it took.
        QCOMPARE(c.saveFinishPage().recoveredFilesStore->text().toStdString(),
                 loc("recovered_files_saved") + " 3\n" + loc("recovered_files_save_several") + "\n" + dest.string() +
                     ": 2\n" + second.string() + ": 1");
        snapshot(c.window(), "transfer-two-destinations");
        // With nothing left to move, the button that offers another folder has to disappear.
        QVERIFY(!rest->isVisible());
        QCOMPARE(c.scanOptionsPage().destFolderField->text(), QString::fromStdString(second.string()));
    }

    // The saved files and the folders made for them are the user's own as their programs
    // make them (umask 022 here): readable files and enterable folders, not the store's 0600.
    void savedFilesAndTheirFoldersHaveTheModesOfTheUsersOwn() {
        // The umask belongs to the whole process, so the old value is kept and put back by the
        // destructor, which also runs when a failed check leaves the test early.
        struct UmaskFor {
            mode_t old = ::umask(022);
            ~UmaskFor() { ::umask(old); }
        } umask022;
        scannedFixtureCard card({"jpg/ia-Canon_40D.jpg", "tif/ia-Arbitro_MM_lzw.tif"});
        const fs::path made = card.card.destination / "Kelvarion", dest = made / "202612192110";
        controller& c = card.c();
        c.window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(c.window()));
        QVERIFY(scanThroughController(c, card.card.image, dest));
        QCOMPARE(probe(c).tableData().count(), std::size_t{2});
        c.nextStage();
        c.nextStage();
        QTRY_VERIFY_WITH_TIMEOUT(c.completed(), 20000);
        QCOMPARE(drainAlerts(c), std::vector<std::string>{loc("saving_done")});
        snapshot(c.window(), "saved-files-modes");
        for (const fs::path& folder : {made, dest}) {
            struct stat status {};
            QCOMPARE(::stat(folder.c_str(), &status), 0);
            // The mask 07777 drops the file type and keeps the permission, setuid, setgid and
            // sticky bits, so the mode must match exactly. A folder asked for with 0777 under
            // umask 022 gets 0755.
            QCOMPARE(status.st_mode & 07777, mode_t{0755});
        }
        QCOMPARE(namesIn(dest), (std::vector<std::string>{"File0001.JPG", "File0002.TIF"}));
        for (const std::string& name : namesIn(dest)) {
            struct stat status {};
            QCOMPARE(::stat((dest / name).c_str(), &status), 0);
            // For files the same umask turns 0666 into 0644. A file that kept the store's 0600
            // through the move would fail here.
            QCOMPARE(status.st_mode & 07777, mode_t{0644});
        }
    }

    // The timestamped folder made at the scan's start, and the folders made above it, go when
    // the cycle leaves them empty (at the next cycle or at quit); a folder that took files,
    // and a folder the user had, stay.
    void emptyDestinationFoldersTheProgramMadeAreRemoved_data() {
        // This column both steers the test and gives the expected result: the folders exist at the
        // end exactly when files were saved.
        QTest::addColumn<bool>("saveFiles");
        QTest::addColumn<bool>("quit");
        QTest::newRow("nothing saved, new cycle") << false << false;
        QTest::newRow("nothing saved, quit") << false << true;
        QTest::newRow("files saved, new cycle") << true << false;
    }
    void emptyDestinationFoldersTheProgramMadeAreRemoved() {
        QFETCH(bool, saveFiles);
        QFETCH(bool, quit);
        QTemporaryDir cardDir;
        const fixtureCard card = makeFixtureCard(cardDir.path().toStdString(), {"jpg/ia-Canon_40D.jpg"});
        ControllerFixture f({card.image.string()});
        controller& c = *f.ctrl;
        const fs::path documents = f.home / "Documents";
        fs::create_directories(documents);  // the user's own
        // The destination is the one the program proposes in the field, not one set by the test,
        // so the folder and its parent are both left for the program to make.
        const fs::path dest = standardisePath(c.scanOptionsPage().destFolderField->text().toStdString());
        QCOMPARE(dest.parent_path(), documents / "Kelvarion");
        c.window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(c.window()));
        QVERIFY(scanThroughController(c, card.image, dest));
        // The folder is there after the scan and before a transfer, so an unused one would stay
        // behind if nobody removed it.
        QVERIFY(fs::is_directory(dest));
        if (!saveFiles) c.deselectAllFiles();
        c.nextStage();
        c.nextStage();
        QTRY_VERIFY_WITH_TIMEOUT(c.completed(), 20000);
        drainAlerts(c);
        if (quit)
            c.applicationWillTerminate();
        else
            c.nextStage();  // Finish: a new cycle
        QCOMPARE(fs::exists(dest), saveFiles);
        QCOMPARE(fs::exists(documents / "Kelvarion"), saveFiles);
        // Documents was there before the scan, so the removal has to stop below it in each of the
        // rows.
        QVERIFY(fs::is_directory(documents));
        if (saveFiles) QCOMPARE(namesIn(dest), std::vector<std::string>{"File0001.JPG"});
    }

    // Another local user swaps the destination for a link (to the card's mount, say) after the
    // check before the scan: nothing is moved there, nor into the folder that was checked, which
    // is no longer where the user will look; the user is told why, and the files stay for
    // another folder.
    void aDestinationSwappedAfterItsCheckReceivesNothing() {
        scannedFixtureCard card({"jpg/ia-Canon_40D.jpg", "jpg/ia-Kodak_CX7530.jpg"});
        QVERIFY(card.scanned());
        controller& c = card.c();
        QCOMPARE(probe(c).tableData().count(), std::size_t{2});
        const fs::path dest = card.card.destination, moved = dest.string() + ".moved",
                       elsewhere = fs::path(card.dir.path().toStdString()) / "card-mount";
        fs::create_directories(elsewhere);
        // The checked folder lives on under another name, while its old path now leads through the
        // link to a different folder. A look at the path alone would find a usable folder there.
        fs::rename(dest, moved);
        fs::create_directory_symlink(elsewhere, dest);

        c.nextStage();
        c.nextStage();
        QCOMPARE(c.currentStage(), 4);
        QTRY_VERIFY_WITH_TIMEOUT(c.completed(), 20000);
        QMessageBox* alert = c.currentAlert();
        QVERIFY(alert);
        snapshot(alert, "transfer-destination-swapped");
        const std::string told = alert->text().toStdString();
        const std::string why = loc("ignoring_cache") + " \"" + dest.string() + "\" " + loc("dest_changed") + "\n";
        // The reason comes first and the count of files second, so the user reads why before how
        // many.
        QVERIFY2(told.starts_with(why + loc("saving_not_moved") + " 2\n"), told.c_str());
        QCOMPARE(alert->icon(), QMessageBox::Critical);
        drainAlerts(c);
        // Both places are looked at, because following the link would fill the first and holding
        // on to the checked folder would fill the second.
        QVERIFY(fs::is_empty(elsewhere));
        QVERIFY(fs::is_empty(moved));
        QCOMPARE(probe(c).transfer()->unmovedChosenFiles().size(), 2u);
        QVERIFY(probe(c).transfer()->moveTheRestButton()->isVisible());
        probe(c).transfer()->forgetUnmovedFiles();  // the fixture's store goes with it
    }

    // Moving many files to another file system (a copy each) leaves the window working: a
    // timer of the main thread fires while the bar is part-way.
    void theWindowRunsDuringATransfer() {
        const fs::path shm = "/dev/shm";
        struct stat tmpStatus {
        }, shmStatus{};
        ControllerFixture f;
        // The store is created further down, so its parent is asked for the device. The two st_dev
        // values are compared last, after both stat calls have succeeded. On one file system a
        // move would be a mere rename and too quick for this test.
        if (stat(shm.c_str(), &shmStatus) != 0 || stat(f.store.parent_path().c_str(), &tmpStatus) != 0 ||
            shmStatus.st_dev == tmpStatus.st_dev)
            QSKIP("no second file system at /dev/shm");
        controller& c = *f.ctrl;
        QTemporaryDir dest(QString::fromStdString((shm / "kelvarion-transfer-XXXXXX").string()));
        QVERIFY(dest.isValid());
        // With 16384 bytes each, 3000 files make 49,152,000 bytes to copy, enough for the timer to
        // fire while the bar is part-way.
        constexpr int kFiles = 3000;
        fs::create_directories(f.store);
        const std::string content(16384, 'k');
        // The records are made by hand instead of by a scan. Number, file name and the file in the
        // store have to agree, and the numbers start at 1.
        for (int i = 1; i <= kFiles; ++i) {
            FoundFileRecord record;
            record.number = i;
            record.filename = fileName(i, "JPG");
            record.extension = "JPG";
            // The temporary stream is closed at the end of this statement, so the file is complete
            // before its record joins the table.
            std::ofstream(f.store / record.filename, std::ios::binary) << content;
            probe(c).tableData().append(record);
        }
        c.scanOptionsPage().destFolderField->setText(dest.path());
        // No scan has checked this destination, so the page is told to treat it as checked; the
        // path must be the same as in the field.
        holdAsChecked(*probe(c).transfer(), dest.path().toStdString());
        int ticksDuring = 0;
        std::vector<int> barSeen;
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            // A tick counts once the bar has the range of this transfer and until the transfer has
            // ended. Ticks before the start or after the end would prove nothing.
            if (c.saveFinishPage().transferProgress->maximum() == kFiles && !c.completed()) {
                ++ticksDuring;
                barSeen.push_back(c.saveFinishPage().transferProgress->value());
            }
        });
        tick.start();
        // From stage 3 the next step enters the last stage, which starts the transfer.
        c.goToStage(3);
        c.nextStage();
        QTRY_VERIFY_WITH_TIMEOUT(c.completed(), 120000);
        tick.stop();
        QCOMPARE(drainAlerts(c), std::vector<std::string>{loc("saving_done")});
        QCOMPARE(c.saveFinishPage().transferProgress->value(), kFiles);
        QCOMPARE(static_cast<int>(std::distance(fs::directory_iterator(dest.path().toStdString()), {})), kFiles);
        QVERIFY2(ticksDuring > 0, "the main thread stood still during the transfer");
        // At least one tick must have seen a value strictly between 0 and 3000. A bar that jumps
        // from empty to full fails, even if the timer fired.
        QVERIFY(std::any_of(barSeen.begin(), barSeen.end(), [](int value) { return value > 0 && value < kFiles; }));
    }

    void thePickerIsASheetAndCancelChangesNothing() {
        TransferFixture f;
        QTemporaryDir home;
        // The temporary home gets a Pictures folder, so the side bar can be checked for an entry
        // known to exist.
        QVERIFY(QDir(home.path()).mkdir("Pictures"));
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        f.t.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.t.window));
        const QString before = f.t.w.destFolderField->text();

        f.page.changeDestinationFolder();
        auto* picker = f.t.window.findChild<QFileDialog*>();
        QVERIFY(picker);
        QVERIFY(picker->isVisible());
        QCOMPARE(picker->windowModality(), Qt::WindowModal);
        QCOMPARE(picker->fileMode(), QFileDialog::Directory);
        QCOMPARE(picker->windowTitle(), QString("choose_destination_title"));
        // It opens on the destination, not in the program's working folder.
        QCOMPARE(fs::path(picker->directory().absolutePath().toStdString()), f.destination);
        // Qt's own dialog, with the user's places.
        QVERIFY(picker->testOption(QFileDialog::DontUseNativeDialog));
        QVERIFY(picker->sidebarUrls().contains(QUrl::fromLocalFile(home.path())));
        QVERIFY(picker->sidebarUrls().contains(QUrl::fromLocalFile(home.filePath("Pictures"))));
        picker->reject();
        qputenv("HOME", oldHome);
        QCOMPARE(f.t.w.destFolderField->text(), before);
        // The field and destFolder start with different texts, so this shows that cancelling left
        // each of them alone.
        QCOMPARE(f.destFolder, std::string("the controller's destination"));
        // The closed picker goes away once the event loop runs. It has to be gone before the next
        // one opens, or findChild could return the old one.
        QTRY_VERIFY(!f.t.window.findChild<QFileDialog*>());

        QTemporaryDir chosen;
        f.page.changeDestinationFolder();
        picker = f.t.window.findChild<QFileDialog*>();
        QVERIFY(picker);
        picker->setDirectory(QFileInfo(chosen.path()).absolutePath());
        picker->selectFile(chosen.path());
        QMetaObject::invokeMethod(picker, "accept");
        // Accepting writes the choice to both the field and destFolder, at once and without a
        // wait.
        QCOMPARE(f.t.w.destFolderField->text(), chosen.path());
        QCOMPARE(f.destFolder, chosen.path().toStdString());
    }

    void openTheResultShowsTheDestinationFolder() {
        TransferFixture f;
        QTemporaryDir dir;
        const QString recorder = dir.filePath("recorder.sh"), recorded = dir.filePath("recorded");
        {
            // The script writes its first argument to a .part file and then renames it, so the
            // recorded file is complete as soon as it exists. The inner scope closes the stream
            // before the script is made executable and run.
            std::ofstream script(recorder.toStdString());
            script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << recorded.toStdString() << ".part' && mv '"
                   << recorded.toStdString() << ".part' '" << recorded.toStdString() << "'\n";
        }
        QFile::setPermissions(recorder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The command is a setting of the whole process, so the previous one is put back right
        // after the call, before a check can end the test.
        const auto previous = platform::desktopOpenCommand();
        platform::setDesktopOpenCommand({recorder.toStdString()});
        f.page.openRecoveredFilesFolder();
        platform::setDesktopOpenCommand(previous);
        QTRY_VERIFY(QFile::exists(recorded));
        QCOMPARE(QString::fromUtf8(fileBytes(recorded.toStdString())), QString::fromStdString(f.destination.string()));
    }

    void openFolderWithoutAFileManagerSaysWhereTheFolderIs() {
        // No xdg-open on the PATH, as on a system without a desktop's file manager.
        QTemporaryDir emptyBin;
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", emptyBin.path().toUtf8());
        ControllerFixture f;
        controller& c = *f.ctrl;
        // The name holds markup and an ampersand on purpose. Shown as rich text, the tags would
        // vanish and the user would read a path that does not exist.
        const std::string folder = (f.home / "<b>Recovered</b> & kept").string();
        c.scanOptionsPage().destFolderField->setText(QString::fromStdString(folder));
        c.saveFinishPage().openRecoveredBtn->click();
        QMessageBox* alert = c.currentAlert();
        QVERIFY(alert);
        QCOMPARE(alert->text().toStdString(), loc("no_file_manager") + "\n" + folder);
        QCOMPARE(alert->textFormat(), Qt::PlainText);
        QCOMPARE(alert->icon(), QMessageBox::Warning);
        drainAlerts(c);

        // With an opener there, the folder is handed to it and nothing is said.
        qputenv("PATH", path);
        const auto previous = platform::desktopOpenCommand();
        // The true command ignores its arguments and reports success, so it stands for a working
        // opener without opening a window.
        platform::setDesktopOpenCommand({"true"});
        c.saveFinishPage().openRecoveredBtn->click();
        platform::setDesktopOpenCommand(previous);
        QVERIFY(!c.currentAlert());
    }
};

QTEST_MAIN(TestTransferPage)
#include "test_transfer_page.moc"
