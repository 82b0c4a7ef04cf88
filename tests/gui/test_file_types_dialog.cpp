// The file types dialog: check box placement, defaults, the page buttons, and closing
// with and without a checked type.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>

#include "catalogue/ui/fileTypesDialogDelegate.h"
#include "controller_fixture.h"
#include "screenshot.h"
#include "ui_scanOptionsPageView.h"

namespace {

// Tests the file types dialog, first through its delegate alone and then inside the whole
// controller. Format records go into prepareControls(), which turns them into check boxes on
// category pages; closing the dialog passes the checked extensions to a callback, which the
// fixture stores and the controller turns into its text field and its set of records. A closing
// with nothing checked is refused with an alert and takes away the dialog's modality, which the
// next showFormatsDialog() restores. The page buttons act on the current page alone, so tests that
// need an empty choice visit the pages one by one.
FormatRecord record(int category, const std::string& extension) {
    FormatRecord r;
    r.category = category;
    r.extension = extension;
    return r;
}

// The delegate without a controller. Member order matters: the delegate is given the window's
// address and a callback that writes to handedOver, so both are declared before it and outlive it.
// Each hand-over is kept as its own entry, which lets a test count closings as well as compare
// their contents.
struct DialogFixture {
    QWidget mainWindow;
    std::vector<std::vector<std::string>> handedOver;
    fileTypesDialogDelegate delegate{&mainWindow,
                                     [this](const std::vector<std::string>& names) { handedOver.push_back(names); }};

    // The match is exact and case-sensitive, so "JPG" and "jpg" are different boxes. An unknown
    // title gives null, and the callers dereference the result directly, so they may ask only for
    // titles they put in.
    QCheckBox* box(int page, const QString& title) const {
        for (QCheckBox* b : delegate.checkBoxes(page))
            if (b && b->text() == title) return b;
        return nullptr;
    }
    // unCheckAll() reaches only the shown page, so each page is made current first. The last page
    // stays current afterwards.
    void uncheckAllPages() {
        for (int p = 0; p < delegate.tabs()->count(); ++p) {
            delegate.tabs()->setCurrentIndex(p);
            delegate.unCheckAll();
        }
    }
};

QStringList titles(const fileTypesDialogDelegate& d, int page) {
    QStringList t;
    for (QCheckBox* b : d.checkBoxes(page)) t << b->text();
    return t;
}

}  // namespace

class FileTypesDialogTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { platform::loadStringTable(fs::path(KELVARION_RESOURCES_DIR) / "Localizable.strings"); }

    // A page 400 wide and 300 high with five types: three in a row, then a new row.
    void placementOnAPage() {
        DialogFixture f;
        QWidget* page = f.delegate.tabs()->widget(0);
        // Fixed before the boxes are made, so the coordinates below can be counted from a known
        // width and height.
        page->setFixedSize(400, 300);
        f.delegate.prepareControls(f.delegate.typesWindow(),
                                   {record(1, "A"), record(1, "B"), record(1, "C"), record(1, "D"), record(1, "E")});
        // Columns are 132 apart, a box of 100 and a gap of 32: 32, 164, 296. The third box ends at
        // 396; a fourth would start at 428, beyond the width of 400, so it wraps. Here y counts
        // upwards from the page's bottom, and the second row lies 30 lower, at 240. With a height
        // of 22, the first row's top is at 292, which is 8 below the top in Qt's downward
        // coordinates.
        const std::vector<std::pair<int, int>> expected{{32, 270}, {164, 270}, {296, 270}, {32, 240}, {164, 240}};
        QCOMPARE(f.delegate.checkBoxes(0).size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const QCheckBox* b = f.delegate.checkBoxes(0)[i];
            const CheckBoxFrame frame = f.delegate.frameOf(b);
            QCOMPARE(std::make_pair(frame.x, frame.y), expected[i]);
            QCOMPARE(b->size(), QSize(100, 22));
        }
        // The first box's top edge lies 8 points below the page's top edge.
        QCOMPARE(f.delegate.checkBoxes(0)[0]->geometry().topLeft(), QPoint(32, 8));
    }

    void oneBoxPerExtensionOnItsCategoryPage() {
        DialogFixture f;
        // Categories 1 to 3 go to pages 0 to 2, and boxes keep the order in which extensions first
        // appear. The second JPG adds no box, jpg counts as another extension, and XYZ in category
        // 9 gets no box on these pages.
        f.delegate.prepareControls(
            nullptr, {record(1, "JPG"), record(2, "MOV"), record(1, "JPG"), record(1, "CR2"), record(3, "WAV"),
                      record(9, "XYZ"), record(2, "AVI"), record(1, "jpg"), record(1, "TIF")});
        QCOMPARE(titles(f.delegate, 0), (QStringList{"JPG", "CR2", "jpg", "TIF"}));
        QCOMPARE(titles(f.delegate, 1), (QStringList{"MOV", "AVI"}));
        QCOMPARE(titles(f.delegate, 2), (QStringList{"WAV"}));
        // Defaults compared exactly.
        QVERIFY(f.box(0, "JPG")->isChecked());
        QVERIFY(f.box(0, "TIF")->isChecked());
        QVERIFY(f.box(1, "MOV")->isChecked());
        QVERIFY(f.box(1, "AVI")->isChecked());
        QVERIFY(!f.box(0, "CR2")->isChecked());
        QVERIFY(!f.box(0, "jpg")->isChecked());
        QVERIFY(!f.box(2, "WAV")->isChecked());
        // A rebuild replaces the boxes.
        f.delegate.prepareControls(nullptr, {record(1, "PNG")});
        QCOMPARE(titles(f.delegate, 0), QStringList{"PNG"});
        QVERIFY(titles(f.delegate, 1).isEmpty());
        // Counts the page's real child widgets, so old boxes that were merely dropped from the
        // delegate's list would still be noticed.
        QCOMPARE(f.delegate.tabs()->widget(0)->findChildren<QCheckBox*>().size(), 1);
    }

    void pageButtonsActOnTheShownPageOnly() {
        DialogFixture f;
        // JPG and MOV start checked by default, CR2 and MPG do not, so each page has one box of
        // either state and a button acting on the wrong page would show.
        f.delegate.prepareControls(nullptr, {record(1, "JPG"), record(1, "CR2"), record(2, "MOV"), record(2, "MPG")});
        f.delegate.tabs()->setCurrentIndex(1);
        f.delegate.checkAll();
        QVERIFY(f.box(1, "MOV")->isChecked());
        QVERIFY(f.box(1, "MPG")->isChecked());
        QVERIFY(f.box(0, "JPG")->isChecked());
        QVERIFY(!f.box(0, "CR2")->isChecked());
        f.delegate.unCheckAll();
        QVERIFY(!f.box(1, "MOV")->isChecked());
        QVERIFY(!f.box(1, "MPG")->isChecked());
        QVERIFY(f.box(0, "JPG")->isChecked());
    }

    void closingHandsOverTheCheckedTypesPageByPage() {
        DialogFixture f;
        // The records begin with MOV, and MOV is also ticked first below. The result still starts
        // with JPG, because the order follows the pages, then the boxes on them.
        f.delegate.prepareControls(nullptr, {record(2, "MOV"), record(1, "CR2"), record(1, "JPG"), record(2, "AVI")});
        f.delegate.showFormatsDialog({10, 10});
        QVERIFY(f.delegate.typesWindow()->isVisible());
        QCOMPARE(f.delegate.typesWindow()->windowModality(), Qt::ApplicationModal);
        f.uncheckAllPages();
        f.box(1, "MOV")->setChecked(true);
        f.box(0, "JPG")->setChecked(true);
        QVERIFY(f.delegate.typesWindow()->close());
        QVERIFY(!f.delegate.typesWindow()->isVisible());
        QCOMPARE(f.handedOver.size(), std::size_t{1});
        QCOMPARE(f.handedOver[0], (std::vector<std::string>{"JPG", "MOV"}));
    }

    void closingWithNothingCheckedIsRefused() {
        DialogFixture f;
        f.delegate.prepareControls(nullptr, {record(1, "JPG"), record(2, "MOV")});
        f.delegate.showFormatsDialog({0, 0});
        f.uncheckAllPages();
        QCOMPARE(f.delegate.typesWindow()->windowModality(), Qt::ApplicationModal);
        // close() returns false when the dialog ignores the close event, so the return value
        // itself tells a refusal from a closing.
        QVERIFY(!f.delegate.typesWindow()->close());
        QVERIFY(f.delegate.typesWindow()->isVisible());
        // The refusal ends the modal run: the main window is usable while the dialog stays.
        QCOMPARE(f.delegate.typesWindow()->windowModality(), Qt::NonModal);
        QVERIFY(f.handedOver.empty());
        QMessageBox* sheet = f.delegate.currentAlert();
        QVERIFY(sheet);
        QCOMPARE(sheet->text(), QString("Please select at least one type. e.g. Photos, Video or Audio Clips."));
        // The alert belongs to the dialog, not to the main window.
        QCOMPARE(sheet->parentWidget(), f.delegate.typesWindow());
        sheet->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!f.delegate.currentAlert());

        f.box(1, "MOV")->setChecked(true);
        QVERIFY(f.delegate.typesWindow()->close());
        // Compares the whole history: the refused closing must have added no entry, not even an
        // empty one.
        QCOMPARE(f.handedOver, (std::vector<std::vector<std::string>>{{"MOV"}}));

        // Escape cancels rather than closes: nothing checked is not refused, the choice the
        // dialog opened with comes back.
        f.delegate.showFormatsDialog({0, 0});
        f.uncheckAllPages();
        QTest::keyClick(f.delegate.typesWindow(), Qt::Key_Escape);
        QVERIFY(!f.delegate.typesWindow()->isVisible());
        QVERIFY(!f.delegate.currentAlert());
        // The state restored is the last accepted choice, MOV alone, and not the defaults, which
        // would have JPG checked as well.
        QVERIFY(!f.box(0, "JPG")->isChecked() && f.box(1, "MOV")->isChecked());

        // Opened again, it is modal again.
        f.delegate.showFormatsDialog({0, 0});
        QVERIFY(f.delegate.typesWindow()->isVisible());
        QCOMPARE(f.delegate.typesWindow()->windowModality(), Qt::ApplicationModal);
    }

    // Without any type to check the dialog can never close: it must not hold the main
    // window as well.
    void anEmptyDatabaseDoesNotLockTheMainWindow() {
        DialogFixture f;
        f.mainWindow.show();
        f.delegate.prepareControls(nullptr, {});
        f.delegate.showFormatsDialog({0, 0});
        // The dialog starts out modal even without types; only the refused closing below releases
        // the main window.
        QVERIFY(QApplication::activeModalWidget() == f.delegate.typesWindow());
        QVERIFY(!f.delegate.typesWindow()->close());
        QVERIFY(f.delegate.typesWindow()->isVisible());
        QTRY_VERIFY(f.delegate.currentAlert());
        f.delegate.currentAlert()->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!f.delegate.currentAlert());
        // Checked once the alert is gone, so that neither the dialog nor its alert still blocks
        // the main window.
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY(f.handedOver.empty());
    }

    // Quit, from the menu or through the quit question, ends the program's event loop while the
    // dialog has refused to close: with no type ticked, and with no database to tick one from
    // (its refusal still shown).
    void quitEndsTheProgramWhateverTheDialogHolds_data() {
        // The column names and types must match the QFETCH lines of the test, which runs once for
        // each of the four rows.
        QTest::addColumn<bool>("withDatabase");
        QTest::addColumn<bool>("fromTheMenu");
        QTest::newRow("no type ticked, menu Quit") << true << true;
        QTest::newRow("no type ticked, the quit question's OK") << true << false;
        QTest::newRow("no database, menu Quit") << false << true;
        QTest::newRow("no database, the quit question's OK") << false << false;
    }
    void quitEndsTheProgramWhateverTheDialogHolds() {
        QFETCH(bool, withDatabase);
        QFETCH(bool, fromTheMenu);
        QTemporaryDir withoutDatabase;
        ControllerOptions options;
        options.realEnd = true;
        if (!withDatabase) {
            // This resources folder holds a picture and no database, so the dialog ends up without
            // boxes, as the check on page 0 confirms. The temporary folder is declared before the
            // fixture and so outlives the controller that uses it.
            options.resources = fs::path(withoutDatabase.path().toStdString()) / "Resources";
            fs::create_directories(options.resources);
            fs::copy_file(fs::path(KELVARION_RESOURCES_DIR) / "kelvarion.png", options.resources / "kelvarion.png");
        }
        ControllerFixture fx({}, options);
        controller& c = *fx.ctrl;
        fileTypesDialogDelegate& d = c.fileTypesDelegate();
        QCOMPARE(d.checkBoxes(0).empty(), !withDatabase);
        c.window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(c.window()));
        c.scanOptionsPage().fileTypesBtn->click();
        for (int p = 0; p < d.tabs()->count(); ++p) {
            d.tabs()->setCurrentIndex(p);
            d.unCheckAll();
        }
        QVERIFY(!d.typesWindow()->close());
        QTRY_VERIFY(d.currentAlert());
        // With a database the alert is answered and only the dialog remains. Without one the alert
        // is left open, so quitting has to get past both.
        if (withDatabase) {
            d.currentAlert()->button(QMessageBox::Ok)->click();
            QTRY_VERIFY(!d.currentAlert());
        }
        QVERIFY(d.typesWindow()->isVisible());
        if (!withDatabase && fromTheMenu) snapshot(d.typesWindow(), "types-dialog-before-quit");

        // Quitting has no effect in Qt unless an event loop is running, so the action is started
        // from within one and the loop's exit status is checked.
        const int status = runEventLoop([&] {
            if (fromTheMenu) {
                c.window()->findChild<QAction*>("actionQuit")->trigger();
            } else {
                // The close button raises a question first; the program ends only after its OK.
                probe(c).closeButton()->click();
                answerAlert(c, "OK");
            }
        });
        QCOMPARE(status, 0);
        QVERIFY(!d.typesWindow()->isVisible());
        QVERIFY(!c.window()->isVisible());
    }

    // Through the controller: the field shows the choice, the set follows it, and a new
    // cycle brings the defaults back in the dialog and the set.
    void controllerTakesTheChoiceAndANewCycleResetsIt() {
        ControllerFixture fx;
        controller& c = *fx.ctrl;
        fileTypesDialogDelegate& d = c.fileTypesDelegate();
        QCOMPARE(d.tabs()->count(), 3);
        QCOMPARE(d.tabs()->tabText(0).toStdString(), loc("category_1"));
        QCOMPARE(d.tabs()->tabText(2).toStdString(), loc("category_3"));
        QCheckBox* jpg = nullptr;
        QCheckBox* mov = nullptr;
        // Looked up by title, since the position of a box depends on the records in the database.
        for (QCheckBox* b : d.checkBoxes(0))
            if (b->text() == "JPG") jpg = b;
        for (QCheckBox* b : d.checkBoxes(1))
            if (b->text() == "MOV") mov = b;
        QVERIFY(jpg && mov);
        QVERIFY(jpg->isChecked() && mov->isChecked());

        c.window()->show();
        c.scanOptionsPage().fileTypesBtn->click();
        QDialog* dialog = d.typesWindow();
        QVERIFY(dialog->isVisible());
        // Centred over the main window.
        QVERIFY(qAbs(dialog->frameGeometry().center().x() - c.window()->frameGeometry().center().x()) <= 1);
        QVERIFY(qAbs(dialog->frameGeometry().center().y() - c.window()->frameGeometry().center().y()) <= 1);
        for (int p = 0; p < 3; ++p) {
            d.tabs()->setCurrentIndex(p);
            d.unCheckAll();
        }
        // Ticked in reverse of the page order; the field must still read "JPG,MOV".
        mov->setChecked(true);
        jpg->setChecked(true);
        QVERIFY(dialog->close());
        QCOMPARE(c.scanOptionsPage().fileTypesEditField->text(), QString("JPG,MOV"));
        QCOMPARE(probe(c).desiredFiletypes(), (std::vector<std::string>{"JPG", "MOV"}));
        // Without this check an empty set would pass the loop below unexamined.
        QVERIFY(!probe(c).choosenFileTypes().empty());
        // An extension may have several records. JPG, JPG, MOV passes; JPG, MOV, JPG fails, since
        // a JPG after the first MOV breaks the grouping.
        bool seenMov = false;
        for (const FormatRecord& r : probe(c).choosenFileTypes()) {
            QVERIFY(r.extension == "JPG" || r.extension == "MOV");
            if (r.extension == "MOV")
                seenMov = true;
            else
                QVERIFY(!seenMov);  // grouped by name in the order given
        }

        // Resets the boxes, the set and the field together. The field then lists the defaults as
        // JPG, AVI, MOV, TIF, an order of their own and not the one a closed dialog hands over
        // page by page.
        c.newScan();
        // The loop only judges boxes that exist, so this flag proves that a TIF box was found and
        // is checked again.
        bool tifChecked = false;
        for (const auto& page : {d.checkBoxes(0), d.checkBoxes(1)})
            for (QCheckBox* b : page) {
                const QString t = b->text();
                QCOMPARE(b->isChecked(), t == "JPG" || t == "TIF" || t == "AVI" || t == "MOV");
                if (t == "TIF") tifChecked = b->isChecked();
            }
        QVERIFY(tifChecked);
        // AVI was not in the choice made above, so finding it shows that the set was rebuilt and
        // not only the boxes.
        bool hasAvi = false;
        for (const FormatRecord& r : probe(c).choosenFileTypes()) hasAvi |= r.extension == "AVI";
        QVERIFY(hasAvi);
        // The field names the set that the next scan uses.
        QCOMPARE(c.scanOptionsPage().fileTypesEditField->text(), QString("JPG,AVI,MOV,TIF"));
    }
};

// Provides main() with a QApplication, without which no widget could be built.
QTEST_MAIN(FileTypesDialogTest)
#include "test_file_types_dialog.moc"
