// The window from the keyboard, through the real controller: Tab reaches every enabled
// control of every page, passes read-only fields by and leaves the found-file table, Enter
// in a text field presses Next, Esc in the file types dialog cancels, the link and a preview
// slot open on Enter and Space and show their focus, and the default button has the focus
// again after a scan and a stage change.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include <set>

#include "catalogue/ui/fileTypesDialogDelegate.h"
#include "controller_fixture.h"
#include "results/ui/foundFileTableModel.h"
#include "results/ui/previewPageView.h"
#include "results/ui/previewPages.h"
#include "scanned_card.h"
#include "screenshot.h"
#include "ui_previewPageView.h"
#include "ui_saveFinishPageView.h"
#include "ui_scanOptionsPageView.h"
#include "ui_scanPageView.h"
#include "ui_welcomePageView.h"
#include "views/linkedTextField.h"
#include "views/myImageView.h"

namespace {

bool showActive(controller& c) {
    c.window()->show();
    c.window()->activateWindow();
    return QTest::qWaitForWindowActive(c.window());
}

// Every control of the page shown and of the wizard's button row that the user can reach:
// enabled, shown and taking the focus by Tab.
std::set<QWidget*> reachableControls(controller& c) {
    std::set<QWidget*> controls;
    QList<QWidget*> candidates = probe(c).tabs()->currentWidget()->findChildren<QWidget*>();
    candidates << probe(c).closeButton() << probe(c).backButton() << probe(c).nextButton();
    for (QWidget* w : candidates)
        if (w->isEnabled() && w->isVisible() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() &&
            w->isVisibleTo(c.window()) && w->window() == c.window())
            controls.insert(w);
    return controls;
}

// Presses Tab from the focus until it comes back there (at most `limit` times); the
// widgets that had the focus on the way.
std::set<QWidget*> tabRound(int limit = 80) {
    std::set<QWidget*> seen;
    QWidget* start = QApplication::focusWidget();
    for (int i = 0; i < limit; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (!now) break;
        seen.insert(now);
        if (now == start) break;
    }
    return seen;
}

// The controls of the page that a round of Tab presses from the Next or Back button missed.
QStringList missedByTab(controller& c) {
    QCoreApplication::processEvents();
    QWidget* start = probe(c).nextButton()->isEnabled() ? probe(c).nextButton() : probe(c).backButton();
    start->setFocus(Qt::TabFocusReason);
    const std::set<QWidget*> seen = tabRound();
    QStringList missed;
    for (QWidget* control : reachableControls(c))
        if (!seen.count(control)) missed << control->objectName() + " (" + control->metaObject()->className() + ")";
    // A field that only shows a text is passed by: it would take a Tab press for nothing.
    for (QWidget* control : seen)
        if (const auto* field = qobject_cast<QLineEdit*>(control); field && field->isReadOnly())
            missed << field->objectName() + " is read-only but takes the focus by Tab";
    if (QApplication::focusWidget() != start) missed << "the round did not come back to the wizard's button";
    return missed;
}

}  // namespace

class TestKeyboard : public QObject {
    Q_OBJECT
private slots:
    // Tab reaches a slot of the preview, which shows it has the focus; Enter or Space there
    // opens the viewer on the slot's file.
    void aPreviewSlotTakesTheFocusAndOpensTheViewer_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
        QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier);
    }

    void aPreviewSlotTakesTheFocusAndOpensTheViewer() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        scannedFixtureCard card({"jpg/ia-Canon_40D.jpg", "jpg/ia-Kodak_CX7530.jpg", "jpg/ia-Canon_40D.jpg"});
        controller& c = card.c();
        QVERIFY(card.scanned());
        probe(c).nextButton()->click();
        QCOMPARE(c.currentStage(), 3);
        QVERIFY(QTest::qWaitFor([&] { return probe(c).previews()->picturesReady(); }, 20000));
        QVERIFY(showActive(c));
        myImageView* slot = c.previewView().pictureSlots()[1];
        const QImage unfocused = slot->grab().toImage();

        // The first file's box, then the second file's picture.
        c.previewView().checkBoxes()[0]->setFocus(Qt::TabFocusReason);
        QTest::keyClick(c.previewView().checkBoxes()[0], Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), slot);
        QCoreApplication::processEvents();
        QVERIFY(slot->grab().toImage() != unfocused);

        QTest::keyClick(slot, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(probe(c).viewer() && probe(c).viewer()->isVisible());
        const std::string second = probe(c).tableData().at(probe(c).previews()->shownRecords()[1]).filename;
        QVERIFY2(probe(c).viewer()->windowTitle().startsWith(QString::fromStdString(second)),
                 qPrintable(probe(c).viewer()->windowTitle()));
        QCOMPARE(c.currentStage(), 3);
    }

    void tabLeavesTheFoundFileTable() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        std::vector<FoundFileRecord> records(40);
        for (std::size_t i = 0; i < records.size(); ++i) {
            records[i].number = static_cast<int>(i + 1);
            records[i].filename = "File" + std::to_string(1000 + i) + ".JPG";
            records[i].extension = "JPG";
        }
        probe(c).tableModel()->append(records);
        c.goToStage(2);
        probe(c).tabs()->setCurrentIndex(2);
        c.manageButtons();
        QVERIFY(showActive(c));
        c.scanPage().fileFoundTable->setFocus();
        c.scanPage().fileFoundTable->setCurrentIndex(probe(c).tableModel()->index(0, 0));
        QCOMPARE(QApplication::focusWidget(), c.scanPage().fileFoundTable);
        // Far fewer presses than the table has cells: the walk goes on to the next control.
        QTest::keyClick(c.scanPage().fileFoundTable, Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != c.scanPage().fileFoundTable);
        QCOMPARE(c.scanPage().fileFoundTable->currentIndex().row(), 0);
        // Back with Shift+Tab, and out again the other way.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), c.scanPage().fileFoundTable);
        QTest::keyClick(c.scanPage().fileFoundTable, Qt::Key_Backtab);
        QVERIFY(QApplication::focusWidget() != c.scanPage().fileFoundTable);
    }

    void enterInTheDestinationFieldPressesNext() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        probe(c).nextButton()->click();
        QCOMPARE(c.currentStage(), 1);
        QVERIFY(showActive(c));
        c.scanOptionsPage().drivesPopup->setCurrentIndex(0);  // no drive: Next stops at its check and says so
        c.scanOptionsPage().destFolderField->setFocus();
        QTest::keyClick(c.scanOptionsPage().destFolderField, Qt::Key_Return);
        QVERIFY(c.currentAlert());
        QCOMPARE(c.currentAlert()->text().toStdString(), loc("choose_drive_please"));
        drainAlerts(c);
        QCOMPARE(c.currentStage(), 1);
    }

    void escapeInTheTypesDialogKeepsTheChoiceAndCloseCommits() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        fileTypesDialogDelegate& d = c.fileTypesDelegate();
        QCheckBox* jpg = nullptr;
        QCheckBox* png = nullptr;
        for (QCheckBox* b : d.checkBoxes(0)) {
            if (b->text() == "JPG") jpg = b;
            if (b->text() == "PNG") png = b;
        }
        QVERIFY(jpg && png);
        const auto sorted = [](std::vector<std::string> names) {
            std::sort(names.begin(), names.end());
            return names;
        };
        const std::vector<std::string> before = sorted(probe(c).desiredFiletypes());
        QVERIFY(showActive(c));

        c.scanOptionsPage().fileTypesBtn->click();
        QDialog* dialog = d.typesWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        jpg->setChecked(false);
        png->setChecked(true);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
        QVERIFY(jpg->isChecked());
        QVERIFY(!png->isChecked());
        QCOMPARE(sorted(probe(c).desiredFiletypes()), before);

        // Closed with its button, the same change is the new choice.
        c.scanOptionsPage().fileTypesBtn->click();
        jpg->setChecked(false);
        png->setChecked(true);
        QVERIFY(dialog->findChild<QPushButton*>("closeTypesBtn"));
        dialog->findChild<QPushButton*>("closeTypesBtn")->click();
        QVERIFY(!dialog->isVisible());
        const auto& now = probe(c).desiredFiletypes();
        QVERIFY(std::find(now.begin(), now.end(), "PNG") != now.end());
        QVERIFY(std::find(now.begin(), now.end(), "JPG") == now.end());

        // Esc after that goes back to this choice, not to the first one.
        c.scanOptionsPage().fileTypesBtn->click();
        png->setChecked(false);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(png->isChecked() && !jpg->isChecked());
    }

    void tabReachesEveryControlOfEveryPage() {
        QTemporaryDir cardDir;
        const fixtureCard card =
            makeFixtureCard(cardDir.path().toStdString(),
                            {"jpg/ia-Canon_40D.jpg", "jpg/ia-Kodak_CX7530.jpg", "tif/ia-Arbitro_MM_lzw.tif",
                             "jpg/ia-Fujifilm_FinePix_E500.jpg", "jpg/ia-Samsung_Digimax_i50_MP3.jpg",
                             "jpg/ia-Canon_40D.jpg", "jpg/ia-Kodak_CX7530.jpg"});
        ControllerFixture f({card.image.string()});
        controller& c = *f.ctrl;
        QVERIFY(showActive(c));

        // Welcome: the link and the buttons.
        QVERIFY(reachableControls(c).count(c.welcomePage().clickHere));
        QCOMPARE(missedByTab(c), QStringList());

        // Scan options: every pop-up, field and button; the file types dialog on Space,
        // gone with Esc, gives the focus back to its button.
        probe(c).nextButton()->setFocus();
        QTest::keyClick(probe(c).nextButton(), Qt::Key_Space);
        QCOMPARE(c.currentStage(), 1);
        QVERIFY(reachableControls(c).count(c.scanOptionsPage().drivesPopup) &&
                reachableControls(c).count(c.scanOptionsPage().destFolderBtn));
        QCOMPARE(missedByTab(c), QStringList());
        // The read-only types field still takes a click, so that its text can be selected.
        QTest::mouseClick(c.scanOptionsPage().fileTypesEditField, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), c.scanOptionsPage().fileTypesEditField);
        c.scanOptionsPage().fileTypesBtn->setFocus();
        QTest::keyClick(c.scanOptionsPage().fileTypesBtn, Qt::Key_Space);
        QDialog* dialog = c.fileTypesDelegate().typesWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
        QVERIFY(showActive(c));
        QCOMPARE(QApplication::focusWidget(), c.scanOptionsPage().fileTypesBtn);

        // The scan: its table with its filter controls, and out of the table again.
        QVERIFY(scanThroughController(c, card.image, card.destination));
        QVERIFY(showActive(c));
        QVERIFY(reachableControls(c).count(c.scanPage().fileFoundTable) &&
                reachableControls(c).count(c.scanPage().searchField));
        QCOMPARE(missedByTab(c), QStringList());

        // The preview: page menu, page buttons, the six check boxes, the selection buttons.
        probe(c).nextButton()->setFocus();
        QTest::keyClick(probe(c).nextButton(), Qt::Key_Return);
        QCOMPARE(c.currentStage(), 3);
        QVERIFY(QTest::qWaitFor([&] { return probe(c).previews()->picturesReady(); }, 20000));
        QVERIFY(reachableControls(c).count(c.previewView().checkBoxes()[5]) &&
                reachableControls(c).count(c.previewView().form().nextPageBtn));
        QCOMPARE(missedByTab(c), QStringList());
        // A page of one: the hidden boxes are left out, the round still closes.
        c.previewView().checkBoxes()[0]->setFocus();
        QTest::keyClick(c.previewView().checkBoxes()[0], Qt::Key_PageDown);
        QCOMPARE(c.previewedTag(), 6);
        QVERIFY(!reachableControls(c).count(c.previewView().checkBoxes()[1]));
        QCOMPARE(missedByTab(c), QStringList());

        // Save and finish, once the transfer has ended and said so.
        probe(c).nextButton()->setFocus();
        QTest::keyClick(probe(c).nextButton(), Qt::Key_Return);
        QCOMPARE(c.currentStage(), 4);
        QVERIFY(QTest::qWaitFor([&] { return c.completed() && c.currentAlert(); }, 20000));
        drainAlerts(c);
        QVERIFY(showActive(c));
        QVERIFY(reachableControls(c).count(c.saveFinishPage().openRecoveredBtn));
        QCOMPARE(missedByTab(c), QStringList());
    }

    void theLinkOpensOnEnterAndSpaceAndShowsItsFocus() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        QStringList opened;
        linkedTextField::setOpener([&](const QString& address) {
            opened << address;
            return true;
        });
        QVERIFY(showActive(c));
        const QString address = QString::fromStdString(c.linkAddress(8));

        probe(c).nextButton()->setFocus();
        QCoreApplication::processEvents();
        const QImage unfocused = c.welcomePage().clickHere->grab().toImage();
        // Reached by Tab from the buttons.
        for (int i = 0; i < 10 && QApplication::focusWidget() != c.welcomePage().clickHere; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), c.welcomePage().clickHere);
        QCoreApplication::processEvents();
        QVERIFY(c.welcomePage().clickHere->grab().toImage() != unfocused);

        QTest::keyClick(c.welcomePage().clickHere, Qt::Key_Return);
        QTest::keyClick(c.welcomePage().clickHere, Qt::Key_Enter, Qt::KeypadModifier);
        QTest::keyClick(c.welcomePage().clickHere, Qt::Key_Space);
        // Other keys, and Enter with a modifier, open nothing.
        QTest::keyClick(c.welcomePage().clickHere, Qt::Key_A);
        QTest::keyClick(c.welcomePage().clickHere, Qt::Key_Return, Qt::ControlModifier);
        linkedTextField::setOpener(nullptr);
        QCOMPARE(opened, QStringList({address, address, address}));
        QCOMPARE(c.currentStage(), 0);
    }

    // Without a browser, the welcome link and the Help menu's pages say where the page is.
    void aPageWithoutABrowserSaysWhereItIs() {
        QTemporaryDir emptyBin;  // no xdg-open on the PATH
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", emptyBin.path().toUtf8());
        ControllerFixture f;
        controller& c = *f.ctrl;
        QVERIFY(showActive(c));
        QTest::keyClick(c.welcomePage().clickHere, Qt::Key_Space);
        QVERIFY(c.currentAlert());
        snapshot(c.currentAlert(), "no-browser");
        std::vector<std::string> told = drainAlerts(c);
        auto* website = c.window()->findChild<QAction*>("actionWebsite");
        QVERIFY(website);
        website->trigger();
        const std::vector<std::string> toldByMenu = drainAlerts(c);
        told.insert(told.end(), toldByMenu.begin(), toldByMenu.end());
        qputenv("PATH", path);
        QCOMPARE(told, std::vector<std::string>(
                           {loc("no_browser") + "\n" + c.linkAddress(8), loc("no_browser") + "\n" + c.linkAddress(2)}));
    }

    void theDefaultButtonHasTheFocusAfterAScanAndAStageChange() {
        QTemporaryDir cardDir;
        const fixtureCard card =
            makeFixtureCard(cardDir.path().toStdString(), {"jpg/ia-Canon_40D.jpg", "jpg/ia-Kodak_CX7530.jpg"});
        ControllerFixture f({card.image.string()});
        controller& c = *f.ctrl;
        QVERIFY(showActive(c));
        probe(c).nextButton()->setFocus();
        QTest::keyClick(probe(c).nextButton(), Qt::Key_Space);
        QCOMPARE(c.currentStage(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(QApplication::focusWidget(), probe(c).nextButton());

        // The scan holds Next and Back: the focus goes elsewhere, and comes back at its end.
        QVERIFY(scanThroughController(c, card.image, card.destination));
        QVERIFY(showActive(c));
        QTRY_COMPARE(QApplication::focusWidget(), probe(c).nextButton());

        // A control of the page that the user works in keeps the focus when a scan ends.
        probe(c).backButton()->click();
        QCOMPARE(c.currentStage(), 1);
        QSignalSpy ended(probe(c).job(), &scanJob::ended);
        probe(c).nextButton()->click();
        QCOMPARE(c.currentStage(), 2);
        c.scanPage().searchField->setFocus();
        QVERIFY(ended.count() > 0 || ended.wait(60000));
        drainAlerts(c);
        QVERIFY(showActive(c));
        QTest::qWait(50);
        QCOMPARE(QApplication::focusWidget(), c.scanPage().searchField);

        // A stage change from a page's control gives the focus to Next; Back pressed from
        // the keyboard keeps it.
        QTest::keyClick(c.scanPage().searchField, Qt::Key_Return);  // Enter in a field presses Next
        QCOMPARE(c.currentStage(), 3);
        QTRY_COMPARE(QApplication::focusWidget(), probe(c).nextButton());
        probe(c).backButton()->setFocus();
        QTest::keyClick(probe(c).backButton(), Qt::Key_Space);
        QCOMPARE(c.currentStage(), 2);
        QTest::qWait(50);
        QCOMPARE(QApplication::focusWidget(), probe(c).backButton());

        // The transfer holds both buttons; Finish has the focus when it has ended.
        probe(c).nextButton()->click();
        probe(c).nextButton()->setFocus();
        QTest::keyClick(probe(c).nextButton(), Qt::Key_Space);
        QCOMPARE(c.currentStage(), 4);
        QVERIFY(QTest::qWaitFor([&] { return c.completed() && c.currentAlert(); }, 20000));
        drainAlerts(c);
        QVERIFY(showActive(c));
        QTRY_COMPARE(QApplication::focusWidget(), probe(c).nextButton());
    }
};

QTEST_MAIN(TestKeyboard)
#include "test_keyboard.moc"
