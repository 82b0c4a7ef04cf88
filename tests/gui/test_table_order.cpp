// The found-file table sorted and filtered through the real controller: the table, the
// preview pages that follow it, the selection buttons that act on the files shown, and a
// transfer of every ticked file, shown or not.
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QTableView>
#include <QtTest>

#include <algorithm>

#include "platform/localized.h"
#include "results/ui/foundFileTableModel.h"
#include "results/ui/previewPageView.h"
#include "results/ui/previewPages.h"
#include "scanned_card.h"
#include "screenshot.h"
#include "test_results_window.h"
#include "ui_previewPageView.h"
#include "ui_scanPageView.h"

namespace {

// Six JPGs of different sizes and two TIFs.
const std::vector<std::string> kPhotos = {"jpg/ia-Canon_40D.jpg",
                                          "tif/ia-Arbitro_MM_lzw.tif",
                                          "jpg/ia-Kodak_CX7530.jpg",
                                          "jpg/ia-exif-org-olympus-d320l.jpg",
                                          "tif/ia-Picoawards_II_lzw.tif",
                                          "jpg/ia-Samsung_Digimax_i50_MP3.jpg",
                                          "jpg/ia-Fujifilm_FinePix_E500.jpg",
                                          "jpg/ia-Canon_40D.jpg"};

// The file names in the table's rows, top to bottom.
std::vector<std::string> tableNames(controller& c) {
    std::vector<std::string> names;
    const QAbstractItemModel* shown = c.scanPage().fileFoundTable->model();
    for (int row = 0; row < shown->rowCount(); ++row)
        names.push_back(shown->index(row, 1).data().toString().toStdString());
    return names;
}

int selected(controller& c) { return static_cast<int>(probe(c).tableData().selectedCount()); }

}  // namespace

class TestTableOrder : public QObject {
    Q_OBJECT
private slots:
    void sortedFilteredPagesAndATransferOfEveryTickedFile() {
        scannedFixtureCard card(kPhotos);
        controller& c = card.c();
        QVERIFY(card.scanned());
        QCOMPARE(probe(c).tableData().count(), kPhotos.size());
        probe(c).tableData().setRecoverAt({1}, 0);  // File0002.TIF not chosen, File0005.TIF chosen

        // Largest first, by bytes (the size text would put "98 kB" above "1.2 MB").
        c.scanPage().fileFoundTable->sortByColumn(2, Qt::DescendingOrder);
        std::vector<FoundFileRecord> bySize = probe(c).tableData().records();
        std::stable_sort(bySize.begin(), bySize.end(),
                         [](const FoundFileRecord& a, const FoundFileRecord& b) { return a.sizeBytes > b.sizeBytes; });
        std::vector<std::string> expected;
        for (const FoundFileRecord& r : bySize) expected.push_back(r.filename);
        QCOMPARE(tableNames(c), expected);
        QVERIFY(probe(c).tableData().at(0).filename == "File0001.JPG");  // the list keeps the scan's order

        // Photos of one type only.
        const int jpgItem = c.scanPage().typeFilterPopup->findData(QString("JPG"));
        QVERIFY(jpgItem > 0);
        QVERIFY(c.scanPage().typeFilterPopup->findData(QString("TIF")) > 0);
        c.scanPage().typeFilterPopup->setCurrentIndex(jpgItem);
        expected.erase(std::remove_if(expected.begin(), expected.end(),
                                      [](const std::string& name) { return name.find(".TIF") != std::string::npos; }),
                       expected.end());
        QCOMPARE(tableNames(c), expected);
        QCOMPARE(expected.size(), std::size_t{6});
        snapshot(c.window(), "filtered-table");

        // A text from the EXIF summary: the camera's maker, any case.
        QTest::keyClicks(c.scanPage().searchField, "canon");
        QCOMPARE(tableNames(c).size(), std::size_t{2});
        for (const std::string& name : tableNames(c)) QVERIFY(name == "File0001.JPG" || name == "File0008.JPG");
        c.scanPage().searchField->clear();
        QCOMPARE(tableNames(c), expected);

        // The pages are cut from the view: its order, its six JPGs.
        probe(c).nextButton()->click();
        QCOMPARE(c.currentStage(), 3);
        QCOMPARE(c.previewView().form().recoveredFilesPopup->count(), 2);
        for (int s = 0; s < 6; ++s) QCOMPARE(c.previewView().checkBoxes()[s]->text().toStdString(), expected[s]);
        QVERIFY(QTest::qWaitFor([&] { return probe(c).previews()->picturesReady(); }, 20000));
        snapshot(c.window(), "filtered-preview");

        // Page buttons act on the page, Select All and Deselect All on the files shown; the
        // counters say both, and that a chosen file is hidden.
        const auto shownStatus = [&](int chosenShown) {
            return QString::fromStdString(platform::localized("status_shown")).arg(6).arg(8).arg(chosenShown) + ' ' +
                   QString::fromStdString(platform::localized("status_chosen_hidden")).arg(1);
        };
        QVERIFY(c.previewView().form().shownStatusTextField->isVisible());
        QCOMPARE(c.previewView().form().shownStatusTextField->text(), shownStatus(6));
        c.previewView().form().deselectAllBtn->click();
        QCOMPARE(selected(c), 1);
        QCOMPARE(probe(c).tableData().at(4).recover, 1);  // File0005.TIF, filtered out
        QCOMPARE(c.previewView().form().selectedStatusTextField->text(), QString("1"));
        QCOMPARE(c.previewView().form().shownStatusTextField->text(), shownStatus(0));
        c.previewView().form().selectAllBtn->click();
        QCOMPARE(selected(c), 7);
        QCOMPARE(probe(c).tableData().at(1).recover, 0);  // File0002.TIF, filtered out
        c.previewView().form().deselectBtn->click();
        c.previewView().form().selectBtn->click();
        QCOMPARE(selected(c), 7);
        c.previewView().checkBoxes()[0]->click();  // untick the largest JPG
        QCOMPARE(selected(c), 6);
        QCOMPARE(c.previewView().form().selectedStatusTextField->text(), QString("6"));
        QCOMPARE(c.previewView().form().shownStatusTextField->text(), shownStatus(5));
        snapshot(c.window(), "filtered-selection");

        // The transfer moves every ticked file, the TIFs the table does not show too.
        probe(c).nextButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(c.completed(), 10000);
        drainAlerts(c);
        for (const FoundFileRecord& r : probe(c).tableData().records())
            QCOMPARE(fs::exists(card.card.destination / r.filename),
                     r.filename != expected[0] && r.filename != "File0002.TIF");
    }

    // The verdict filter hides the photos the carver found corrupted; a new scan shows all again.
    void corruptedPhotosCanBeHidden() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        std::vector<FoundFileRecord> records(3);
        const char* verdicts[] = {"Canon EOS 40D 2008:05:30", "corrupted JPG image", ""};
        for (int i = 0; i < 3; ++i) {
            records[i].number = i + 1;
            records[i].filename = "File000" + std::to_string(i + 1) + ".JPG";
            records[i].extension = "JPG";
            records[i].property = verdicts[i];
        }
        probe(c).tableModel()->append(records);
        c.scanPage().hideCorruptedBox->setChecked(true);
        QCOMPARE(tableNames(c), (std::vector<std::string>{"File0001.JPG", "File0003.JPG"}));
        c.scanPage().searchField->setText("2008:05");
        QCOMPARE(tableNames(c), (std::vector<std::string>{"File0001.JPG"}));
        probe(c).tableModel()->clear();
        QVERIFY(!c.scanPage().hideCorruptedBox->isChecked() && c.scanPage().searchField->text().isEmpty());
        probe(c).tableModel()->append(records);
        QCOMPARE(tableNames(c).size(), std::size_t{3});
    }
};

QTEST_MAIN(TestTableOrder)
#include "test_table_order.moc"
