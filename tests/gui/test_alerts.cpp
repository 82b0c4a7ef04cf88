// The alert service: buttons per type, what follows each answer, plain text and queueing.
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "controller_fixture.h"
#include "ui_scanOptionsPageView.h"

// Each test builds its own controller fixture, raises an alert by message and type number,
// inspects the QMessageBox that currentAlert() returns, and answers it by button title. What the
// answer did is then read from the sleeping flag, the fixture's count of quit requests and
// whichever alert is showing next. A slot ending in _data fills the table for the test of the same
// name, which Qt Test runs once per row. No state passes from one test to another, so their order
// does not matter.
class AlertsTest : public QObject {
    Q_OBJECT
private slots:
    void buttonsPerType_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<int>("icon");  // QMessageBox::Icon
        QTest::newRow("0 message") << 0 << QStringList{"OK"} << int(QMessageBox::Information);
        QTest::newRow("1 failure") << int(kAlertFailure) << QStringList{"OK"} << int(QMessageBox::Warning);
        QTest::newRow("2 warning") << 2 << QStringList{"OK", "Cancel"} << int(QMessageBox::Warning);
        QTest::newRow("3 stopped") << 3 << QStringList{"OK"} << int(QMessageBox::Information);
        QTest::newRow("4 data failure") << int(kAlertDataFailure) << QStringList{"OK"} << int(QMessageBox::Critical);
        QTest::newRow("5 quit") << 5 << QStringList{"OK", "Cancel"} << int(QMessageBox::Question);
        // A number without a meaning of its own looks like the quit question, but noFollowUp shows
        // that its OK does not quit.
        QTest::newRow("7 unknown") << 7 << QStringList{"OK", "Cancel"} << int(QMessageBox::Question);
    }
    void buttonsPerType() {
        QFETCH(int, type);
        QFETCH(QStringList, buttons);
        QFETCH(int, icon);
        ControllerFixture f;
        f.ctrl->runAlert("message", type);
        QMessageBox* box = f.ctrl->currentAlert();
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->parentWidget(), f.ctrl->window());
        QStringList titles;
        for (QAbstractButton* b : box->buttons()) titles << b->text();
        // Button order inside a box can differ from the table's, so both lists are sorted: type 2
        // compares as Cancel, OK on either side.
        titles.sort();
        QStringList expected = buttons;
        expected.sort();
        QCOMPARE(titles, expected);
        // Enter therefore confirms, even where Cancel is offered too.
        QCOMPARE(box->defaultButton(), alertButton(box, "OK"));
        QCOMPARE(int(box->icon()), icon);
    }

    // A destination folder that cannot be made: the warning icon, and the cause in words is
    // the creation's own error (sysfs refuses the folder; a later look finds no such file).
    void aFailedFolderCreationNamesItsCause() {
        const fs::path refused = "/sys/kelvarion-refused-destination";
        if (!fs::is_directory("/sys/kernel")) QSKIP("no sysfs");
        // The test makes the same attempt first, to learn the error this system really gives.
        if (::mkdir(refused.c_str(), 0700) == 0) {
            ::rmdir(refused.c_str());
            QSKIP("sysfs accepts new folders here");
        }
        // Copied at once, because any later library call may overwrite errno.
        const int creationError = errno;
        // With ENOENT here, the two text checks below would contradict each other.
        QVERIFY(creationError != ENOENT);
        ControllerFixture f;
        controller& c = *f.ctrl;
        c.goToStage(1);
        c.scanOptionsPage().destFolderField->setText(QString::fromStdString(refused.string()));
        c.nextStage();
        // Two alerts come from the one nextStage() call; the folder's shows only once this one is
        // answered.
        QVERIFY(answerAlert(c, "OK"));  // no drive chosen
        QMessageBox* box = c.currentAlert();
        QVERIFY(box);
        QCOMPARE(box->icon(), QMessageBox::Warning);
        const std::string text = box->text().toStdString();
        // The wording is followed by its number: EPERM, which is 1, reads "Operation not permitted
        // (1)".
        QVERIFY2(text.find(std::string(std::strerror(creationError)) + " (" + std::to_string(creationError) + ")") !=
                     std::string::npos,
                 text.c_str());
        QVERIFY2(text.find(std::strerror(ENOENT)) == std::string::npos, text.c_str());
        drainAlerts(c);
        QCOMPARE(c.currentStage(), 1);
    }

    // Nothing follows types 0, 2 and 7, whichever button: no quit, no flag change, no further alert.
    void noFollowUp_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("button");
        QTest::newRow("0 OK") << 0 << "OK";
        QTest::newRow("2 OK") << 2 << "OK";
        QTest::newRow("2 Cancel") << 2 << "Cancel";
        QTest::newRow("7 OK") << 7 << "OK";
        QTest::newRow("7 Cancel") << 7 << "Cancel";
    }
    void noFollowUp() {
        QFETCH(int, type);
        QFETCH(QString, button);
        ControllerFixture f;
        // Starts true so that an answer that wrongly resumed the scan, as Cancel on type 5 can,
        // would show.
        probe(*f.ctrl).sleeping() = true;
        f.ctrl->runAlert("message", type);
        QVERIFY(answerAlert(*f.ctrl, button));
        QVERIFY(!f.ctrl->currentAlert());
        QCOMPARE(f.quitRequests, 0);
        QVERIFY(probe(*f.ctrl).sleeping());
    }

    void typeThreeRunsSummary() {
        ControllerFixture f;
        f.ctrl->runAlert(loc("scan_stopped"), 3);
        QVERIFY(answerAlert(*f.ctrl, "OK"));
        // The summary of an empty scan: its own alert, and Next disabled.
        QVERIFY(f.ctrl->currentAlert());
        QCOMPARE(f.ctrl->currentAlert()->text().toStdString(), loc("no_files_detected"));
        QVERIFY(!probe(*f.ctrl).nextButton()->isEnabled());
    }

    // The quit question holds the scan; Cancel gives back the state that it found.
    void typeFiveOkQuitsCancelKeepsTheScanAsItWas() {
        ControllerFixture f;
        for (bool paused : {true, false}) {
            // Both rounds share one fixture, so the zero quit requests checked after the loop
            // cover both Cancels.
            probe(*f.ctrl).sleeping() = paused;  // true: paused with the pause button before the question
            f.ctrl->closeApp();
            QVERIFY(probe(*f.ctrl).sleeping());
            QVERIFY(answerAlert(*f.ctrl, "Cancel"));
            // A scan paused beforehand stays paused, and a running one resumes.
            QCOMPARE(probe(*f.ctrl).sleeping().load(), paused);
        }
        QCOMPARE(f.quitRequests, 0);

        f.ctrl->closeApp();
        QVERIFY(answerAlert(*f.ctrl, "OK"));
        QCOMPARE(f.quitRequests, 1);
    }

    void messageIsPlainText() {
        ControllerFixture f;
        // Holds format specifiers, a tag and an entity: each must arrive unchanged, neither filled
        // in nor rendered.
        const std::string message = "Folder /home/ann/%@ %d %s <b>bold</b> &amp;";
        f.ctrl->runAlert(message, 0);
        QMessageBox* box = f.ctrl->currentAlert();
        QCOMPARE(box->text().toStdString(), message);
        QCOMPARE(box->textFormat(), Qt::PlainText);
    }

    void secondAlertWaitsForTheFirst() {
        ControllerFixture f;
        f.ctrl->runAlert("first", 0);
        f.ctrl->runAlert("second", 2);
        QCOMPARE(f.ctrl->currentAlert()->text(), QString("first"));
        // The count leaves out the alert on show, so two raised alerts give 1.
        QCOMPARE(f.ctrl->queuedAlerts(), 1);
        QVERIFY(answerAlert(*f.ctrl, "OK"));
        QCOMPARE(f.ctrl->currentAlert()->text(), QString("second"));
        QVERIFY(alertButton(f.ctrl->currentAlert(), "Cancel"));
        QCOMPARE(f.ctrl->queuedAlerts(), 0);
        QVERIFY(answerAlert(*f.ctrl, "Cancel"));
        QVERIFY(!f.ctrl->currentAlert());
    }

    void escapeAnswersCancelWhereThereIsOne() {
        ControllerFixture f;
        // Set directly, without closeApp(), so this is no pause to give back: Cancel leaves the
        // flag false at the end.
        probe(*f.ctrl).sleeping() = true;
        f.ctrl->runAlert(loc("quit_now"), 5);
        // QMessageBox maps Escape to its Cancel button; had OK been taken, quitRequests would be
        // 1.
        QTest::keyClick(f.ctrl->currentAlert(), Qt::Key_Escape);
        QVERIFY(!f.ctrl->currentAlert());
        QCOMPARE(f.quitRequests, 0);
        QVERIFY(!probe(*f.ctrl).sleeping());
    }
};

// Supplies a main() with a QApplication, which the message boxes need. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(AlertsTest)
#include "test_alerts.moc"
