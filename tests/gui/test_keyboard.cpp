// The window from the keyboard, through the real controller: the window opens with Next in
// focus; Tab reaches every enabled control of every page, passes read-only fields by and
// leaves the found-file table; Enter that no control takes presses the button in focus or
// Next on every page; the wizard's buttons and menus answer their Alt keys, which no two
// share, and F10 opens the menus; Esc in the file types dialog cancels; the link and a
// preview slot open on Enter and Space and show their focus; and the default button has the
// focus again after a scan and a stage change.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QKeySequence>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <map>
#include <set>

#include "catalogue/ui/fileTypesDialogDelegate.h"
#include "controller_fixture.h"
#include "results/ui/foundFileTableModel.h"
#include "results/ui/previewPageView.h"
#include "results/ui/previewPages.h"
#include "scanned_card.h"
#include "screenshot.h"
#include "support/choose_drive.h"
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

// The Alt keys of the window's shown buttons and menus, each with what it belongs to.
std::map<QString, QStringList> altKeys(controller& c) {
    std::map<QString, QStringList> keys;
    const auto add = [&](const QString& text, const QString& owner) {
        const QKeySequence key = QKeySequence::mnemonic(text);
        if (!key.isEmpty()) keys[key.toString()] << owner;
    };
    for (QAbstractButton* button : c.window()->findChildren<QAbstractButton*>())
        if (button->isVisible() && button->window() == c.window()) add(button->text(), button->objectName());
    for (QAction* menu : c.window()->menuBar()->actions())
        if (menu->isVisible()) add(menu->text(), menu->menu() ? menu->menu()->objectName() : menu->objectName());
    return keys;
}

// The Alt keys that more than one shown button or menu claims; empty when each has its own.
QStringList sharedAltKeys(controller& c) {
    QStringList shared;
    for (const auto& [key, owners] : altKeys(c))
        if (owners.size() > 1) shared << key + ": " + owners.join(", ");
    return shared;
}

// The owner of an Alt key in the window; empty when none has it.
QString altKeyOwner(controller& c, const QString& key) {
    const std::map<QString, QStringList> keys = altKeys(c);
    const auto found = keys.find(key);
    return found == keys.end() ? QString() : found->second.join(", ");
}

// Presses Enter on the widget, which first gets the focus; the stage it leaves the wizard at.
int enterOn(controller& c, QWidget* focus) {
    focus->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    return c.currentStage();
}

}  // namespace

class TestKeyboard : public QObject {
    Q_OBJECT
private slots:
    void theWindowOpensWithNextInFocusAndEnterGoesOn() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        QStringList opened;
        linkedTextField::setOpener([&](const QString& address) {
            opened << address;
            return true;
        });
        QVERIFY(showActive(c));
        QTRY_COMPARE(QApplication::focusWidget(), probe(c).nextButton());
        snapshot(c.window(), "keyboard-next-focus");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        linkedTextField::setOpener(nullptr);
        QCOMPARE(c.currentStage(), 1);
        QCOMPARE(opened, QStringList());
    }

    // A page by page walk from the keyboard: on each, Enter that the control in focus does not
    // take presses the push button in focus or else Next, once; a list that opens its row on
    // Enter keeps it; and no two shown buttons or menus share an Alt key.
    void enterPressesTheDefaultButtonOnEveryPage() {
        QTemporaryDir cardDir;
        const fixtureCard card =
            makeFixtureCard(cardDir.path().toStdString(), {"jpg/ia-Canon_40D.jpg", "jpg/ia-Kodak_CX7530.jpg"});
        ControllerFixture f({card.image.string()});
        controller& c = *f.ctrl;
        QVERIFY(showActive(c));
        QCOMPARE(sharedAltKeys(c), QStringList());
        for (const char* key : {"Alt+N", "Alt+Q", "Alt+K", "Alt+H"}) QVERIFY2(!altKeyOwner(c, key).isEmpty(), key);

        // Welcome: Next in focus goes on. Scan options: Back in focus goes back, a pop-up in
        // focus leaves Enter to Next, which starts the scan.
        QCOMPARE(enterOn(c, probe(c).nextButton()), 1);
        QCOMPARE(sharedAltKeys(c), QStringList());
        QCOMPARE(altKeyOwner(c, "Alt+B"), QString("backButton"));
        QCOMPARE(enterOn(c, probe(c).backButton()), 0);
        QCOMPARE(enterOn(c, probe(c).nextButton()), 1);
        QVERIFY(testSupport::chooseDrive(c, card.image));
        c.scanOptionsPage().destFolderField->setText(QString::fromStdString(card.destination.string()));
        QSignalSpy ended(probe(c).job(), &scanJob::ended);
        QCOMPARE(enterOn(c, c.scanOptionsPage().drivesPopup), 2);
        QVERIFY(ended.count() > 0 || ended.wait(60000));
        drainAlerts(c);
        QVERIFY(showActive(c));

        // The scan's page: the table opens its row in the viewer, a text field presses Next once.
        QCOMPARE(sharedAltKeys(c), QStringList());
        c.scanPage().fileFoundTable->setCurrentIndex(probe(c).tableView()->index(0, 0));
        QCOMPARE(enterOn(c, c.scanPage().fileFoundTable), 2);
        QVERIFY(probe(c).viewer() && probe(c).viewer()->isVisible());
        probe(c).viewer()->close();
        QVERIFY(showActive(c));
        QCOMPARE(enterOn(c, c.scanPage().searchField), 3);

        // The preview: a file's check box leaves Enter to Next, which starts the transfer.
        QVERIFY(QTest::qWaitFor([&] { return probe(c).previews()->picturesReady(); }, 20000));
        QCOMPARE(sharedAltKeys(c), QStringList());
        QCOMPARE(enterOn(c, c.previewView().checkBoxes()[0]), 4);

        // The last page: the relabelled Next keeps an Alt key of its own, and it finishes.
        QVERIFY(QTest::qWaitFor([&] { return c.completed() && c.currentAlert(); }, 20000));
        drainAlerts(c);
        QVERIFY(showActive(c));
        QCOMPARE(sharedAltKeys(c), QStringList());
        QCOMPARE(altKeyOwner(c, "Alt+F"), QString("nextButton"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::AltModifier);
        QTRY_COMPARE(c.currentStage(), 0);
    }

    void theAltKeysAndF10Act_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("fromStage");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Alt+N") << int(Qt::Key_N) << int(Qt::AltModifier) << 0 << "stage 1";
        QTest::newRow("Alt+B") << int(Qt::Key_B) << int(Qt::AltModifier) << 1 << "stage 0";
        QTest::newRow("Alt+Q") << int(Qt::Key_Q) << int(Qt::AltModifier) << 0 << "quit question";
        QTest::newRow("Alt+K") << int(Qt::Key_K) << int(Qt::AltModifier) << 1 << "applicationMenu";
        QTest::newRow("Alt+H") << int(Qt::Key_H) << int(Qt::AltModifier) << 0 << "helpMenu";
        QTest::newRow("F10") << int(Qt::Key_F10) << int(Qt::NoModifier) << 1 << "applicationMenu";
    }

    void theAltKeysAndF10Act() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, fromStage);
        QFETCH(QString, expected);
        ControllerFixture f;
        controller& c = *f.ctrl;
        QVERIFY(showActive(c));
        if (fromStage == 1) probe(c).nextButton()->click();
        QCOMPARE(c.currentStage(), fromStage);
        // From a field of the page where there is one: the keys act wherever the focus is.
        if (fromStage == 1) c.scanOptionsPage().destFolderField->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        if (expected.startsWith("stage")) {
            QTRY_COMPARE(c.currentStage(), expected.back().digitValue());
        } else if (expected == "quit question") {
            QTRY_VERIFY(c.currentAlert());
            QCOMPARE(c.currentAlert()->text().toStdString(), loc("quit_now"));
            QVERIFY(answerAlert(c, "Cancel"));
            QCOMPARE(f.quitRequests, 0);
        } else {
            auto* menu = c.window()->findChild<QMenu*>(expected);
            QVERIFY(menu);
            QTRY_VERIFY(menu->isVisible());
            QCOMPARE(c.window()->menuBar()->activeAction(), menu->menuAction());
            QCOMPARE(c.currentStage(), fromStage);
            if (QTest::currentDataTag() == QLatin1String("F10")) {
                QTest::qWait(100);
                if (!screenshotFolder().isEmpty() && c.window()->screen())
                    c.window()->screen()->grabWindow(0).save(screenshotFolder() + "/keyboard-f10-menu.png");
            }
            menu->close();
        }
    }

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
        snapshot(c.window(), "keyboard-slot-focus");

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
        // The new scan empties the store: the files just found are asked about first.
        QVERIFY(answerAlert(c, QString::fromStdString(loc("delete_them"))));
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
