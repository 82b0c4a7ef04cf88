// The window from the keyboard, through the real controller: Tab leaves the found-file
// table, Enter in a text field presses Next, Esc in the file types dialog cancels.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QtTest>

#include <algorithm>

#include "catalogue/ui/fileTypesDialogDelegate.h"
#include "controller_fixture.h"
#include "results/ui/foundFileTableModel.h"

namespace {

bool showActive(controller& c) {
    c.mainWindow->show();
    c.mainWindow->activateWindow();
    return QTest::qWaitForWindowActive(c.mainWindow);
}

}  // namespace

class TestKeyboard : public QObject {
    Q_OBJECT
private slots:
    void tabLeavesTheFoundFileTable() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        std::vector<FoundFileRecord> records(40);
        for (std::size_t i = 0; i < records.size(); ++i) {
            records[i].number = static_cast<int>(i + 1);
            records[i].filename = "File" + std::to_string(1000 + i) + ".JPG";
            records[i].extension = "JPG";
        }
        c.tableModel->append(records);
        c.stage = 2;
        c.tabs->setCurrentIndex(2);
        c.manageButtons();
        QVERIFY(showActive(c));
        c.fileFoundTable->setFocus();
        c.fileFoundTable->setCurrentIndex(c.tableModel->index(0, 0));
        QCOMPARE(QApplication::focusWidget(), c.fileFoundTable);
        // Far fewer presses than the table has cells: the walk goes on to the next control.
        QTest::keyClick(c.fileFoundTable, Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != c.fileFoundTable);
        QCOMPARE(c.fileFoundTable->currentIndex().row(), 0);
        // Back with Shift+Tab, and out again the other way.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), c.fileFoundTable);
        QTest::keyClick(c.fileFoundTable, Qt::Key_Backtab);
        QVERIFY(QApplication::focusWidget() != c.fileFoundTable);
    }

    void enterInTheDestinationFieldPressesNext() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        c.nextButton->click();
        QCOMPARE(c.stage, 1);
        QVERIFY(showActive(c));
        c.drivesPopup->setCurrentIndex(0);  // no drive: Next stops at its check and says so
        c.destFolderField->setFocus();
        QTest::keyClick(c.destFolderField, Qt::Key_Return);
        QVERIFY(c.currentAlert());
        QCOMPARE(c.currentAlert()->text().toStdString(), loc("choose_drive_please"));
        drainAlerts(c);
        QCOMPARE(c.stage, 1);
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
        const std::vector<std::string> before = sorted(c.desiredFiletypes);
        QVERIFY(showActive(c));

        c.fileTypesBtn->click();
        QDialog* dialog = d.typesWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        jpg->setChecked(false);
        png->setChecked(true);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
        QVERIFY(jpg->isChecked());
        QVERIFY(!png->isChecked());
        QCOMPARE(sorted(c.desiredFiletypes), before);

        // Closed with its button, the same change is the new choice.
        c.fileTypesBtn->click();
        jpg->setChecked(false);
        png->setChecked(true);
        QVERIFY(dialog->findChild<QPushButton*>("closeTypesBtn"));
        dialog->findChild<QPushButton*>("closeTypesBtn")->click();
        QVERIFY(!dialog->isVisible());
        const auto& now = c.desiredFiletypes;
        QVERIFY(std::find(now.begin(), now.end(), "PNG") != now.end());
        QVERIFY(std::find(now.begin(), now.end(), "JPG") == now.end());

        // Esc after that goes back to this choice, not to the first one.
        c.fileTypesBtn->click();
        png->setChecked(false);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(png->isChecked() && !jpg->isChecked());
    }
};

QTEST_MAIN(TestKeyboard)
#include "test_keyboard.moc"
