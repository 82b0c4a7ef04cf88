// The application controller: start-up, the redraw timer, link pages, the new-scan menu
// command, the quit question, closing the window, the clean-up at termination and the
// settings each run starts with.
#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "controller_fixture.h"
#include "platform/desktop_open.h"
#include "results/destination.h"
#include "results/preview_page.h"
#include "results/ui/previewPageView.h"
#include "results/ui/transferPage.h"
#include "scan/found_file_record.h"
#include "screenshot.h"
#include "ui_scanOptionsPageView.h"
#include "ui_scanPageView.h"
#include "ui_welcomePageView.h"
#include "views/linkedTextField.h"
#include "views/myImageView.h"
#include "views/stepView.h"
#include "wizard/application.h"
#include "wizard/terminationWatch.h"

namespace {

QByteArray fileBytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<int> steps(controller& c) {
    return {probe(c).aStage()->getPassed(), probe(c).bStage()->getPassed(), probe(c).cStage()->getPassed(),
            probe(c).dStage()->getPassed(), probe(c).eStage()->getPassed()};
}

// A found file in the store, chosen for transfer.
void addStoredFile(ControllerFixture& f, const std::string& name, const std::string& content) {
    fs::create_directories(f.store);
    std::ofstream(f.store / name) << content;
    FoundFileRecord record;
    record.number = static_cast<int>(probe(*f.ctrl).tableData().count()) + 1;
    record.filename = name;
    record.extension = "JPG";
    record.recover = 1;
    probe(*f.ctrl).tableData().append(record);
}

// A chosen file that the transfer could not move, its name being taken in the destination;
// waits for the transfer's end. Returns the destination.
fs::path transferOntoATakenName(ControllerFixture& f) {
    controller& c = *f.ctrl;
    const fs::path dest = fs::path(f.dir.path().toStdString()) / "dest";
    fs::create_directories(dest);
    std::ofstream(dest / "File0001.JPG") << "already there";
    addStoredFile(f, "File0001.JPG", "carved");
    c.scanOptionsPage().destFolderField->setText(QString::fromStdString(dest.string()));
    holdAsChecked(*probe(c).transfer(), dest);
    c.goToStage(4);
    c.transferFiles();
    // The callers check that it has ended.
    static_cast<void>(QTest::qWaitFor([&] { return c.completed(); }, 5000));
    drainAlerts(c);
    return dest;
}

}  // namespace

class ControllerTest : public QObject {
    Q_OBJECT
private slots:
    void startUp() {
        const std::time_t before = std::time(nullptr);
        ControllerFixture f;
        const std::time_t after = std::time(nullptr);
        controller& c = *f.ctrl;

        QCOMPARE(c.currentStage(), 0);
        QCOMPARE(steps(c), (std::vector<int>{1, 0, 0, 0, 0}));
        QCOMPARE(probe(c).aStage()->getText().toStdString(), loc("welcome"));
        QCOMPARE(probe(c).eStage()->getText().toStdString(), loc("savefinish"));
        QCOMPARE(probe(c).tabs()->currentIndex(), 0);
        QVERIFY(!probe(c).backButton()->isEnabled());
        QVERIFY(probe(c).nextButton()->isEnabled());
        QVERIFY(!probe(c).action());
        QVERIFY(!c.completed());
        QCOMPARE(c.previewedTag(), -1);
        QCOMPARE(probe(c).tableData().count(), std::size_t{0});

        // The default destination for the current minute, with its trailing separator.
        const std::string shown = c.scanOptionsPage().destFolderField->text().toStdString();
        QVERIFY(shown == defaultDestination(f.home, before) || shown == defaultDestination(f.home, after));
        QVERIFY(shown.starts_with(f.home.string() + "/Documents/Kelvarion/2"));
        QVERIFY(shown.ends_with("/"));
        QCOMPARE(probe(c).destFolder(), shown);
        QVERIFY(!fs::exists(shown));

        // The default types, in database order, and the link to the first page.
        QVERIFY(!probe(c).choosenFileTypes().empty());
        for (const FormatRecord& r : probe(c).choosenFileTypes())
            QVERIFY(r.extension == "JPG" || r.extension == "AVI" || r.extension == "MOV" || r.extension == "TIF");
        QCOMPARE(c.welcomePage().clickHere->getURL(),
                 QString("https://site.test/ilink.asp?id=8&vid=" KELVARION_VERSION));

        QVERIFY(!probe(c).newScanAction()->isEnabled());
        QVERIFY(!c.validateMenuItem(probe(c).newScanAction()));
        QCOMPARE(c.scanPage().fileFoundTextField->palette().color(QPalette::WindowText), QColor(Qt::blue));

        // The redraw timer, once a second.
        QVERIFY(probe(c).RedrawTimer() && probe(c).RedrawTimer()->isActive());
        QCOMPARE(probe(c).RedrawTimer()->interval(), 1000);
        QVERIFY(!probe(c).RedrawTimer()->isSingleShot());
    }

    // Each page's form is in the window's language: no label or button still shows the key
    // of the string table that its form names.
    void everyPageIsInTheWindowsLanguage() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        QCOMPARE(probe(c).tabs()->count(), 6);  // the five stages and the imaging page
        for (int page = 0; page < probe(c).tabs()->count(); ++page) {
            QStringList texts;
            for (const QLabel* label : probe(c).tabs()->widget(page)->findChildren<QLabel*>()) texts << label->text();
            for (const QAbstractButton* button : probe(c).tabs()->widget(page)->findChildren<QAbstractButton*>())
                texts << button->text();
            texts.removeAll(QString());
            QVERIFY2(!texts.isEmpty(), qPrintable(probe(c).tabs()->widget(page)->objectName()));
            for (const QString& shown : texts)
                QVERIFY2(QString::fromStdString(loc(shown.toStdString().c_str())) == shown, qPrintable(shown));
        }
    }

    // The preview pages find their views by tag: the window's layout must number them as
    // the pages count them.
    void previewSlotsCarryThePageTags() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        QCOMPARE(int(c.previewView().pictureSlots().size()), kPageSize);
        QCOMPARE(int(c.previewView().checkBoxes().size()), kPageSize);
        for (int slot = 1; slot <= kPageSize; ++slot) {
            QCOMPARE(c.previewView().pictureSlots()[slot - 1]->property("tag").toInt(), pictureTag(slot));
            QCOMPARE(c.previewView().checkBoxes()[slot - 1]->property("tag").toInt(), checkBoxTag(slot));
        }
    }

    void linkPagesOpenTheirAddresses() {
        ControllerFixture f;
        const QString log = f.dir.filePath("opened.txt");
        platform::setDesktopOpenCommand({"/bin/sh", "-c", "printf '%s\\n' \"$0\" >> '" + log.toStdString() + "'"});
        QMenu* help = f.ctrl->window()->findChild<QMenu*>("helpMenu");
        QVERIFY(help);
        QStringList expected;
        const char* actions[] = {"actionHelp", "actionWebsite", "actionSupport", "actionUpdates"};
        for (int id = 1; id <= 4; ++id) {
            f.ctrl->window()->findChild<QAction*>(actions[id - 1])->trigger();
            expected << QString("https://site.test/ilink.asp?id=%1&vid=" KELVARION_VERSION).arg(id);
            QTRY_COMPARE_WITH_TIMEOUT(
                [&] {
                    QFile file(log);
                    return file.open(QIODevice::ReadOnly) ? QString(file.readAll()).split('\n', Qt::SkipEmptyParts)
                                                          : QStringList{};
                }(),
                expected, 5000);
        }
        platform::setDesktopOpenCommand({"xdg-open"});
    }

    // Help ends with About Kelvarion: the version, the licence and the site, which its button
    // opens in the user's browser as the Help menu's web site item does.
    void helpHasAnAboutBox() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        c.window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(c.window()));
        QMenu* help = c.window()->findChild<QMenu*>("helpMenu");
        QVERIFY(help);
        QAction* about = help->actions().last();
        QCOMPARE(about->text().toStdString(), loc("about_menu"));
        about->trigger();
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = c.window()->findChild<QMessageBox*>()) && box->isVisible());
        const std::string shown = box->text().toStdString();
        for (const std::string& part :
             {std::string(KELVARION_VERSION), loc("about_licence"), std::string("https://site.test")})
            QVERIFY2(shown.find(part) != std::string::npos, shown.c_str());
        QCOMPARE(box->textFormat(), Qt::PlainText);
        snapshot(box, "about-box");
        const QString log = f.dir.filePath("opened.txt");
        platform::setDesktopOpenCommand({"/bin/sh", "-c", "printf '%s' \"$0\" > '" + log.toStdString() + "'"});
        alertButton(box, QString::fromStdString(loc("about_visit")))->click();
        QTRY_VERIFY(QFile::exists(log));
        platform::setDesktopOpenCommand({"xdg-open"});
        QTRY_COMPARE(QString(fileBytesOf(log)), QString::fromStdString(c.linkAddress(2)));
        QVERIFY(box->isVisible());  // the site opens beside it
        box->close();
    }

    // An opener that is there but opens nothing (xdg-open without a browser to hand the page
    // to) says so only by its exit status: the page is named as when none can be started.
    void aPageThatNoOpenerOpensSaysWhereItIs() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        c.window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(c.window()));
        platform::setDesktopOpenCommand({"/bin/sh", "-c", "exit 3"});
        c.window()->findChild<QAction*>("actionHelp")->trigger();
        QTRY_VERIFY(c.currentAlert());
        snapshot(c.currentAlert(), "page-not-opened");
        std::vector<std::string> told = drainAlerts(c);
        c.welcomePage().clickHere->setFocus();
        QTest::keyClick(c.welcomePage().clickHere, Qt::Key_Space);
        QTRY_VERIFY(c.currentAlert());
        const std::vector<std::string> toldByLink = drainAlerts(c);
        told.insert(told.end(), toldByLink.begin(), toldByLink.end());
        QCOMPARE(told, std::vector<std::string>(
                           {loc("no_browser") + "\n" + c.linkAddress(1), loc("no_browser") + "\n" + c.linkAddress(8)}));

        // One that opens the page is not told about.
        platform::setDesktopOpenCommand({"true"});
        c.window()->findChild<QAction*>("actionSupport")->trigger();
        QTest::qWait(300);
        platform::setDesktopOpenCommand({"xdg-open"});
        QVERIFY(!c.currentAlert());
    }

    void newScanIsAvailableOnlyAfterATransfer() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        emit probe(c).applicationMenu()->aboutToShow();
        QVERIFY(!probe(c).newScanAction()->isEnabled());

        c.goToStage(4);
        c.transferFiles();  // nothing chosen: "saving_done" all the same
        QTRY_VERIFY(c.completed());
        QVERIFY(c.completed());
        QVERIFY(probe(c).newScanAction()->isEnabled());
        QCOMPARE(drainAlerts(c), std::vector<std::string>{loc("saving_done")});

        c.scanOptionsPage().destFolderField->setText("/somewhere/else");
        probe(c).newScanAction()->trigger();
        QCOMPARE(c.currentStage(), 0);
        QCOMPARE(probe(c).tabs()->currentIndex(), 0);
        QCOMPARE(steps(c), (std::vector<int>{1, 0, 0, 0, 0}));
        QVERIFY(!c.completed());
        QVERIFY(!probe(c).newScanAction()->isEnabled());
        QVERIFY(c.scanOptionsPage().destFolderField->text().startsWith(QString::fromStdString(f.home.string())));
    }

    void quitQuestionHoldsTheScan() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        probe(c).closeButton()->click();
        QVERIFY(probe(c).sleeping());
        QMessageBox* box = c.currentAlert();
        QVERIFY(box);
        QCOMPARE(box->text().toStdString(), loc("quit_now"));
        QVERIFY(answerAlert(c, "Cancel"));
        QVERIFY(!probe(c).sleeping());
        QCOMPARE(f.quitRequests, 0);

        probe(c).closeButton()->click();
        QVERIFY(answerAlert(c, "OK"));
        QCOMPARE(f.quitRequests, 1);
    }

    void closingTheWindowAsksNothing() {
        ControllerFixture f;
        f.ctrl->window()->show();
        QVERIFY(f.ctrl->window()->close());
        QVERIFY(!f.ctrl->currentAlert());
        QVERIFY(!f.ctrl->window()->isVisible());
        QVERIFY(f.ctrl->applicationShouldTerminateAfterLastWindowClosed());
    }

    void terminationRemovesTheStore() {
        ControllerFixture f;
        addStoredFile(f, "File0001.JPG", "carved");
        f.ctrl->applicationWillTerminate();
        QVERIFY(!fs::exists(f.store));
    }

    // A chosen file that could not be moved is not deleted with the store unasked.
    void unmovedChosenFilesHoldTheQuitBack() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        const fs::path dest = transferOntoATakenName(f);
        QVERIFY(c.completed());
        QVERIFY(probe(c).transfer()->holdsUnmovedChosenFiles());

        c.terminate();
        QCOMPARE(f.quitRequests, 0);
        QVERIFY(c.currentAlert());
        QVERIFY(c.currentAlert()->text().contains(QString::fromStdString(f.store.string())));
        QVERIFY(answerAlert(c, "Cancel"));
        QCOMPARE(f.quitRequests, 0);

        // Closing the window asks the same.
        c.window()->show();
        QVERIFY(!c.window()->close());
        QVERIFY(c.currentAlert());
        QVERIFY(answerAlert(c, "Cancel"));

        // Ending without an answer keeps the store.
        c.applicationWillTerminate();
        QVERIFY(fs::exists(f.store / "File0001.JPG"));

        c.terminate();
        QVERIFY(answerAlert(c, QString::fromStdString(loc("delete_them"))));
        QCOMPARE(f.quitRequests, 1);
        c.applicationWillTerminate();
        QVERIFY(!fs::exists(f.store));
        std::string kept;
        std::getline(std::ifstream(dest / "File0001.JPG"), kept);
        QCOMPARE(kept, std::string("already there"));
    }

    // Quitting with chosen files unmoved while elevated for a user: the store that the
    // question named stays, and the user can open it.
    void aKeptStoreIsGivenToTheInvokingUser() {
        if (geteuid() != 0) QSKIP("needs root to give files away");
        ControllerFixture f;
        controller& c = *f.ctrl;
        transferOntoATakenName(f);
        QVERIFY(c.completed());
        c.terminate();
        QVERIFY(c.currentAlert());
        QVERIFY(c.currentAlert()->text().contains(QString::fromStdString(f.store.string())));
        QVERIFY(answerAlert(c, "Cancel"));

        qputenv("PKEXEC_UID", "65534");
        c.applicationWillTerminate();
        qunsetenv("PKEXEC_UID");
        for (const fs::path& kept : {f.store, f.store / "File0001.JPG"}) {
            struct stat info {};
            QCOMPARE(lstat(kept.c_str(), &info), 0);
            QCOMPARE(info.st_uid, uid_t{65534});
        }
    }

    // A signal ends the program without a question: chosen files that could not be moved keep
    // the store, which is given to the invoking user, named on standard error and no longer
    // taken for a left-over of an ended run.
    void anEndingSignalKeepsChosenFilesThatWereNotMoved() {
        ControllerOptions options;
        options.runStore = true;
        options.realEnd = true;
        ControllerFixture f({}, options);
        QVERIFY(!f.store.empty());
        controller& c = *f.ctrl;
        transferOntoATakenName(f);
        QVERIFY(probe(c).transfer()->holdsUnmovedChosenFiles());
        const bool root = geteuid() == 0;
        if (root) qputenv("PKEXEC_UID", "65534");
        terminationWatch watch;
        watchTermination(watch, c);

        const QString errors = f.dir.filePath("stderr");
        std::fflush(stderr);
        const int savedStderr = dup(STDERR_FILENO);
        const int errorsFd = open(errors.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(errorsFd, STDERR_FILENO);
        const int status = runEventLoop([] { kill(getpid(), SIGTERM); });
        std::fflush(stderr);
        dup2(savedStderr, STDERR_FILENO);
        close(savedStderr);
        close(errorsFd);
        qunsetenv("PKEXEC_UID");

        QCOMPARE(status, 128 + SIGTERM);
        QVERIFY(fs::exists(f.store / "File0001.JPG"));
        QFile told(errors);
        QVERIFY(told.open(QIODevice::ReadOnly));
        const QString text = told.readAll();
        QVERIFY2(text.contains("kept the temporary store " + QString::fromStdString(f.store.string())),
                 qPrintable(text));
        if (root) {
            struct stat info {};
            QCOMPARE(lstat(f.store.c_str(), &info), 0);
            QCOMPARE(info.st_uid, uid_t{65534});
        }
        // No later run removes it, though the run that made it is gone.
        QVERIFY(!fs::exists(f.store / kRunStoreOwnerName));
        removeStaleRunStores(f.store.parent_path());
        QVERIFY(fs::exists(f.store / "File0001.JPG"));
    }

    // The settings from given values: empty entries of the image list are skipped, the
    // address loses its trailing "/", and unset variables leave the defaults.
    void settingsFromValues() {
        AppSettings s = appSettingsFrom("https://example.test//", "/a.img::/b c.img:", "/res", "/tmp/K");
        QCOMPARE(s.website, std::string("https://example.test"));
        QCOMPARE(s.diskImages, (std::vector<std::string>{"/a.img", "/b c.img"}));
        QCOMPARE(s.resources, fs::path("/res"));
        QCOMPARE(s.tempStore, fs::path("/tmp/K"));
        AppSettings d = appSettingsFrom(nullptr, nullptr, "/res", "/tmp/K");
        QCOMPARE(d.website, std::string(kDefaultWebsite));
        QVERIFY(d.diskImages.empty());
    }

    // Each run of the program has a store of its own in the temporary folder.
    void eachRunMakesItsOwnStore() {
        QTemporaryDir tmp;
        const QByteArray saved = qgetenv("TMPDIR");
        const bool wasSet = qEnvironmentVariableIsSet("TMPDIR");
        qputenv("TMPDIR", tmp.path().toUtf8());
        const AppSettings first = appSettingsFromEnvironment();
        const AppSettings second = appSettingsFromEnvironment();
        if (wasSet)
            qputenv("TMPDIR", saved);
        else
            qunsetenv("TMPDIR");
        QVERIFY(first.tempStore != second.tempStore);
        for (const AppSettings& run : {first, second}) {
            QCOMPARE(run.tempStore.parent_path(), fs::path(tmp.path().toStdString()));
            QVERIFY(run.tempStore.filename().string().starts_with("Kelvarion."));
            QVERIFY(fs::is_directory(run.tempStore));
        }
    }
};

QTEST_MAIN(ControllerTest)
#include "test_controller.moc"
