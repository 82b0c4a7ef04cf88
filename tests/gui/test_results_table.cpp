// The found-file table and the selection of the files to keep.
#include <QApplication>
#include <QHeaderView>
#include <QIcon>
#include <QMainWindow>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>

#include <exiv2/exiv2.hpp>

#include "platform/card_text.h"

#include "results/ui/fileSelection.h"
#include "results/ui/foundFileTableModel.h"
#include "scanned_card.h"
#include "test_results_window.h"
#include "ui_scanPageView.h"

namespace {

// Builds count records whose numbers start at 1 while positions in the list start at 0, so record
// 8 sits at position 7. The last initializer, 1, marks a record as chosen, so a test that
// deselects starts from a full selection.
foundFileList namedRecords(int count) {
    foundFileList list;
    for (int i = 1; i <= count; ++i) list.append({i, fileName(i, "JPG"), std::to_string(i) + " kB", "", "JPG", 1});
    return list;
}

// Copies the recover marks out in list order, so that one comparison shows both what changed and
// that nothing else did.
std::vector<int> flags(const foundFileList& list) {
    std::vector<int> out;
    for (const auto& record : list.records()) out.push_back(record.recover);
    return out;
}

// The page menu as the preview pages build it: the prompt, then one item per page.
void fillPageMenu(QComboBox* menu, int count) {
    menu->clear();
    // The prompt takes index 0 and carries -1, which can't be the position of a record, so pages
    // start at menu index 1.
    menu->addItem("choose_files", -1);
    // An item's data is the position of its page's first record. With 14 records the items carry
    // 0, 6 and 12, and the last page holds only two.
    for (int first = 0; first < count; first += 6) menu->addItem(QString::number(first), first);
}

// A copy of a fixture JPEG with these EXIF Make and Model texts.
fs::path jpegWithMakeAndModel(const fs::path& folder, const std::string& make, const std::string& model) {
    const fs::path copy = folder / "tagged.jpg";
    // The shared fixture stays as it is, since only the copy is written to. copy_file throws if
    // tagged.jpg already exists, so a folder serves for one call.
    fs::copy_file(fixture("jpg/ia-Canon_40D.jpg"), copy);
    auto image = Exiv2::ImageFactory::open(copy.string());
    // The existing metadata has to be read first: writeMetadata stores what the image object
    // holds, so without this the copy would keep only the two tags set below.
    image->readMetadata();
    image->exifData()["Exif.Image.Make"] = make;
    image->exifData()["Exif.Image.Model"] = model;
    // The assignments above change only the object in memory; this call puts them into the file.
    image->writeMetadata();
    return copy;
}

// The text that the tool tip shown over a table cell puts on screen, as the user reads it
// (empty when no tool tip shows).
QString shownToolTip(QTableView* table, int row, int column) {
    // Finds the cell's place in viewport coordinates. The cell has to be scrolled into view for
    // its centre to be a point the user could hover over.
    const QRect cell = table->visualRect(table->model()->index(row, column));
    QHelpEvent hover(QEvent::ToolTip, cell.center(), table->viewport()->mapToGlobal(cell.center()));
    // An item view answers tool tip events on its viewport, not on the table widget itself.
    // sendEvent returns after the event is handled, so the tip can be looked for at once.
    QApplication::sendEvent(table->viewport(), &hover);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Qt shows a tool tip in a private top-level label, found here by its object name. The
        // visibility check passes over a label left from an earlier tip.
        if (widget->objectName() != QLatin1String("qtooltip_label") || !widget->isVisible()) continue;
        auto* label = qobject_cast<QLabel*>(widget);
        // Rich text is laid out in a document: its plain text is what is on screen.
        if (auto* document = label->findChild<QTextDocument*>()) return document->toPlainText();
        return label->text();
    }
    return {};
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, and each one builds its own list
// or controller, so none depends on what another left behind. Some drive the model alone, some the
// real window through ControllerFixture, and the selection tests use the widgets of
// ResultsTestWindow.
class TestResultsTable : public QObject {
    Q_OBJECT
private slots:
    void columnsAreRecordKeysAndCellsTheirValues() {
        foundFileList list;
        foundFileTableModel model(list);
        model.append(FoundFileRecord{1, "File0001.JPG", "150 kB",
                                     "Shoot Time: 2008-05-30|Model: Canon EOS 40D|Image Size: 100x68", "JPG", 1});
        // This record differs from the first in having an empty property and a 0 in its last
        // field, so the loop below also covers those values.
        model.append(FoundFileRecord{2, "File0002.MOV", "79 kB", "", "MOV", 0});
        QCOMPARE(model.rowCount(), 2);
        QStringList keys;
        for (int c = 0; c < model.columnCount(); ++c)
            keys << model.headerData(c, Qt::Horizontal, Qt::UserRole).toString();
        // The order matters as well as the names: other tests here address the file name as column
        // 1 and the EXIF summary as column 3.
        QCOMPARE(keys, (QStringList{"number", "filename", "filesize", "property", "extension", "card"}));
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QString("column_filename"));
        for (int row = 0; row < 2; ++row)
            for (int c = 0; c < model.columnCount(); ++c)
                QCOMPARE(model.data(model.index(row, c)).toString(),
                         QString::fromStdString(*list.at(row).value(keys[c].toStdString())));
        QCOMPARE(model.data(model.index(1, 0)).toString(), QString("2"));
        QVERIFY(!(model.flags(model.index(0, 1)) & Qt::ItemIsEditable));
    }

    // A card's EXIF text that looks like markup, or carries a bidirectional override, is shown
    // as the characters it is, in the cell and in the cell's tool tip; a very long one is cut
    // in the tool tip only.
    void cardTextIsShownAsPlainText() {
        const std::string make =
            "<b style=\"color:red\">YOUR CARD IS DAMAGED - FORMAT IT NOW</b><img src=\"/etc/hostname\">";
        // U+202E makes the text after it display right to left, so this name would read as
        // photoexe.jpg. The 2500 letters that follow make the summary long enough to be cut in the
        // tool tip.
        const std::string model = "photo\u202Egpj.exe " + std::string(2500, 'x');
        QTemporaryDir cardDir;
        const fs::path root = cardDir.path().toStdString();
        const fs::path image = makeCard(root / "card.img", {jpegWithMakeAndModel(root, make, model).string()});
        ControllerFixture f({image.string()});
        controller& c = *f.ctrl;
        c.window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(c.window()));
        QVERIFY(scanThroughController(c, image, root / "saved"));
        QCOMPARE(probe(c).tableData().count(), std::size_t{1});
        const std::string stored = probe(c).tableData().at(0).property;
        // The record keeps the card's text with its markup unchanged, so the plain display checked
        // below has to come from the model and not from the stored value.
        QVERIFY2(stored.find(make) != std::string::npos, stored.c_str());

        const int column = 3;  // the EXIF summary
        QCOMPARE(c.scanPage().fileFoundTable->model()->headerData(column, Qt::Horizontal, Qt::UserRole).toString(),
                 QString("property"));
        const QString expected = QString::fromStdString(platform::neutralisedCardText(stored));
        // Checks the expected text itself; otherwise the comparison below would pass even if both
        // sides still held the override.
        QVERIFY(!expected.contains(QChar(0x202E)));
        QCOMPARE(c.scanPage()
                     .fileFoundTable->model()
                     ->data(c.scanPage().fileFoundTable->model()->index(0, column))
                     .toString(),
                 expected);

        const QString tip = shownToolTip(c.scanPage().fileFoundTable, 0, column);
        QVERIFY2(tip.startsWith(expected.left(200)), qPrintable(tip.left(300)));
        // The cut text has kToolTipCharacters characters, and the one added is the ellipsis,
        // U+2026, checked next.
        QCOMPARE(tip.size(), static_cast<qsizetype>(platform::kToolTipCharacters) + 1);
        QVERIFY(tip.endsWith(QChar(0x2026)));
        QToolTip::hideText();
    }

    void aFileWithUnreadableSectorsIsMarkedAndItsToolTipsSayHowMany() {
        foundFileList list;
        foundFileTableModel model(list);
        FoundFileRecord damaged{1, "File0001.JPG", "150 kB", "Shoot Time: 2008-05-30", "JPG", 1};
        // Only this record gets a count of unreadable sectors; the second one shows that an
        // undamaged file gets neither icon nor note.
        damaged.unreadableSectors = 3;
        model.append(damaged);
        model.append(FoundFileRecord{2, "File0002.JPG", "79 kB", "no EXIF metadata", "JPG", 1});
        const int filename = 1;
        const int property = 3;
        QVERIFY(model.data(model.index(0, filename), Qt::DecorationRole).value<QIcon>().isNull() == false);
        QVERIFY(!model.data(model.index(1, filename), Qt::DecorationRole).isValid());
        const QString note = "3 " + QString::fromStdString(platform::localized("file_unreadable_sectors"));
        // The note must end the tool tip in every column, so the user sees it wherever the pointer
        // rests on the row.
        for (int c = 0; c < model.columnCount(); ++c) {
            // The tool tip is HTML, so a document turns it into the text a user would read before
            // it is compared.
            QTextDocument tip;
            tip.setHtml(model.data(model.index(0, c), Qt::ToolTipRole).toString());
            QVERIFY2(tip.toPlainText().endsWith(note), qPrintable(tip.toPlainText()));
        }
        QTextDocument withProperty;
        withProperty.setHtml(model.data(model.index(0, property), Qt::ToolTipRole).toString());
        // The property comes first and the note follows on a line of its own, giving "Shoot Time:
        // 2008-05-30", a line break, then "3 " and the localized words.
        QCOMPARE(withProperty.toPlainText(), "Shoot Time: 2008-05-30\n" + note);
        QCOMPARE(model.data(model.index(0, filename)).toString(), QString("File0001.JPG"));
        QTextDocument undamaged;
        undamaged.setHtml(model.data(model.index(1, property), Qt::ToolTipRole).toString());
        QCOMPARE(undamaged.toPlainText(), QString("no EXIF metadata"));
    }

    // The scan page's table in the real window has the widths that the model's view settings
    // give: a carved file's whole name shows, the EXIF summary takes the room left over.
    void theWindowsTableHasTheModelsColumnWidths() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        c.window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(c.window()));
        QHeaderView* header = c.scanPage().fileFoundTable->horizontalHeader();
        const QFontMetrics metrics = c.scanPage().fileFoundTable->fontMetrics();
        // A name with five digits is wider than the usual four-digit one, so the column must have
        // room beyond File0001.JPG.
        QVERIFY(header->sectionSize(1) > metrics.horizontalAdvance("File10000.JPG"));
        const auto& keys = foundFileTableModel::columnKeys();
        for (int column = 0; column < static_cast<int>(keys.size()); ++column) {
            const QString& key = keys[static_cast<std::size_t>(column)];
            if (key == QLatin1String("property")) {
                // A stretched column's width depends on the window, so only its resize mode is
                // checked, not a size.
                QCOMPARE(header->sectionResizeMode(column), QHeaderView::Stretch);
            } else {
                QCOMPARE(header->sectionResizeMode(column), QHeaderView::Interactive);
                QCOMPARE(header->sectionSize(column),
                         foundFileTableModel::columnWidth(*c.scanPage().fileFoundTable, key));
            }
        }
    }

    void aRowOutsideTheListIsReportedAndGivesNothing() {
        foundFileList list = namedRecords(3);
        foundFileTableModel model(list);
        const char* report =
            "Assertion failure in tableView:objectValueForTableColumn:row:, controller: Invalid parameter not "
            "satisfying: rowIndex >= 0 && rowIndex < [tableData count]";
        // With three records the valid rows are 0 to 2, so these two values lie just outside
        // either end.
        for (int row : {-1, 3}) {
            // ignoreMessage covers a single message, so it is set anew for each row. Qt Test fails
            // the test if the message never comes, which makes this a check that the report is
            // made.
            QTest::ignoreMessage(QtCriticalMsg, report);
            QVERIFY(!model.objectValueForTableColumn("filename", row).isValid());
        }
        QCOMPARE(model.objectValueForTableColumn("filename", 2).toString(), QString("File0003.JPG"));
        // An unknown key on a valid row also gives an invalid value, but no report is expected for
        // it.
        QVERIFY(!model.objectValueForTableColumn("no such key", 2).isValid());
    }

    void appendedRowsReachTheViewAndClearEmptiesIt() {
        ResultsTestWindow t;
        foundFileList list;
        foundFileTableModel model(list);
        foundFileTableModel::attach(t.table, &model);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        model.append(FoundFileRecord{1, "File0001.JPG", "1 kB", "", "JPG", 1});
        model.append(std::vector<FoundFileRecord>{{2, "File0002.JPG", "1 kB", "", "JPG", 1},
                                                  {3, "File0003.TIF", "1 kB", "", "TIF", 1}});
        // Two appends give two signals although three rows arrived: the vector goes in as one
        // insertion.
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(t.table->model()->rowCount(), 3);
        QCOMPARE(list.count(), 3u);
        model.clear();
        QCOMPARE(t.table->model()->rowCount(), 0);
        // The model works on the list it was given, so clearing the model empties that list too.
        QCOMPARE(list.count(), 0u);
    }

    void aHundredThousandRowsFillAndScrollToTheEnd() {
        ResultsTestWindow t;
        foundFileList list;
        foundFileTableModel model(list);
        foundFileTableModel::attach(t.table, &model);
        t.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&t.window));
        std::vector<FoundFileRecord> batch;
        for (int i = 1; i <= 100000; ++i) {
            batch.push_back({i, fileName(i, "JPG"), "1 kB", "", "JPG", 1});
            // 100000 is a multiple of 1000, so the last batch is appended inside the loop and no
            // records are left over after it.
            if (batch.size() == 1000) {
                model.append(batch);
                batch.clear();
                // Lets the view handle its pending updates between batches, as it would while rows
                // arrive in a running program.
                QCoreApplication::processEvents();
            }
        }
        QTableView* table = t.table;
        QCOMPARE(table->model()->rowCount(), 100000);
        table->scrollToBottom();
        QCoreApplication::processEvents();
        QCOMPARE(table->verticalScrollBar()->value(), table->verticalScrollBar()->maximum());
        // Two pixels above the viewport's lower edge must lie the last row, position 99999; rowAt
        // gives -1 where there is no row.
        QCOMPARE(table->rowAt(table->viewport()->height() - 2), 99999);
        QCOMPARE(table->model()->data(table->model()->index(99999, 1)).toString(), QString("File100000.JPG"));
        QCOMPARE(table->rowHeight(99999), table->rowHeight(0));
    }

    // The record the box stands for, whatever the box shows: two records of one name (as
    // text of the card may make them) are told apart.
    void aCheckBoxChangesTheRecordItStandsFor() {
        ResultsTestWindow t;
        foundFileList list = namedRecords(7);
        // Record 8 has the same name as record 2, so positions 1 and 7 can't be told apart by the
        // box's text.
        list.append({8, fileName(2, "JPG"), "8 kB", "", "JPG", 1});
        fileSelection selection(*t.preview, list);
        QCheckBox* box = t.boxes[1];
        box->setText(QString::fromStdString(fileName(2, "JPG")));
        // Ties the box to position 7 although it is the second box and its text also fits position
        // 1. A lookup by text or by box order would change the wrong record.
        setBoxRecord(box, 7);
        box->setChecked(true);
        box->click();  // off
        selection.checkedForRecovering(box);
        QCOMPARE(flags(list), (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 0}));
        QCOMPARE(t.p.selectedStatusTextField->text(), QString("7"));
        box->click();  // on again
        selection.checkedForRecovering(box);
        QCOMPARE(list.at(7).recover, 1);
        QCOMPARE(t.p.selectedStatusTextField->text(), QString("8"));
        QCOMPARE(t.p.totalStatusTextField->text(), QString("8"));
        // A box that stands for no record, or for one past the list, changes nothing, and the
        // counters are refreshed all the same.
        for (const std::optional<std::size_t> record : {std::optional<std::size_t>(), std::optional<std::size_t>(8)}) {
            // The list has eight records, so 8 is the first position past its end; the empty
            // optional is a box without a record.
            setBoxRecord(box, record);
            box->setChecked(false);
            // Emptied first, so that the 8 found below can only come from a refresh made by this
            // call.
            t.p.selectedStatusTextField->clear();
            selection.checkedForRecovering(box);
            QCOMPARE(flags(list), std::vector<int>(8, 1));
            QCOMPARE(t.p.selectedStatusTextField->text(), QString("8"));
        }
    }

    // The page on screen is changed, whichever page the menu has chosen since.
    void pageButtonsChangeTheShownPageOnly() {
        struct Case {
            int shownPage;  // -1: none shown
            int menuIndex;  // 0: the prompt
            int flag;
            std::vector<int> expected;
            bool boxesSet;
        };
        // Fourteen records make pages starting at 0, 6 and 12. In the last two cases the menu
        // points to a page other than the one shown, so a change made to the menu's page would be
        // noticed.
        const std::vector<Case> cases = {
            {-1, 1, 0, std::vector<int>(14, 1), false},
            {12, 1, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}, true},  // last page: records 12 and 13
            {0, 2, 0, {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}, true},
        };
        for (const Case& c : cases) {
            ResultsTestWindow t;
            foundFileList list = namedRecords(14);
            fileSelection selection(*t.preview, list);
            fillPageMenu(t.p.recoveredFilesPopup, 14);
            t.p.recoveredFilesPopup->setCurrentIndex(c.menuIndex);
            for (QCheckBox* box : t.boxes) box->setChecked(true);
            // A short page hides its unused boxes; one is hidden here to show that it is still set
            // with the others.
            t.boxes[5]->hide();
            std::vector<std::size_t> shown;
            // Gathers the positions on the shown page: 12 gives 12 and 13, because the end is
            // min(18, 14), and -1 gives none.
            for (int i = c.shownPage; i >= 0 && i < std::min(c.shownPage + 6, 14); ++i) shown.push_back(i);
            selection.changeSelectionOnScreen(c.flag, shown);
            QCOMPARE(flags(list), c.expected);
            for (QCheckBox* box : t.boxes) QCOMPARE(box->isChecked(), !c.boxesSet);  // hidden ones too
            QCOMPARE(t.p.selectedStatusTextField->text(), QString::number(list.selectedCount()));
            // Selecting the same positions again brings a deselected page back to 1. With no page
            // shown the list must stay as it was.
            selection.selectFiles(shown);
            QCOMPARE(flags(list), c.shownPage < 0 ? c.expected : std::vector<int>(14, 1));
        }
    }

    void wholeListButtonsAndTheCounters() {
        ResultsTestWindow t;
        foundFileList list = namedRecords(1000);
        fileSelection selection(*t.preview, list);
        selection.updateSelectionStatus();
        QCOMPARE(t.p.totalStatusTextField->text(), QString("1000"));
        QCOMPARE(t.p.selectedStatusTextField->text(), QString("1000"));
        // Selecting when everything is already chosen must do no harm, and the deselection after
        // it must still bring the count to 0.
        selection.selectAllFiles();
        selection.deselectAllFiles();
        QCOMPARE(t.p.selectedStatusTextField->text(), QString("0"));
        QCOMPARE(t.p.totalStatusTextField->text(), QString("1000"));
        for (QCheckBox* box : t.boxes) QVERIFY(!box->isChecked());
        selection.selectAllFiles();
        QCOMPARE(t.p.selectedStatusTextField->text(), QString("1000"));
        for (QCheckBox* box : t.boxes) QVERIFY(box->isChecked());

        foundFileList empty;
        // The same widgets still show 1000, so the zeros below prove that an empty list overwrites
        // the counters.
        fileSelection none(*t.preview, empty);
        none.updateSelectionStatus();
        QCOMPARE(t.p.totalStatusTextField->text(), QString("0"));
        QCOMPARE(t.p.selectedStatusTextField->text(), QString("0"));
    }
};

// Supplies main with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TestResultsTable)
#include "test_results_table.moc"
