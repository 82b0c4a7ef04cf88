// The names the card's folders give the found files, as the window shows and keeps them: the
// table's column, the search, and the transfer that names the saved files as on the card.
#include <QCheckBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QtTest>

#include <fstream>
#include <iterator>

#include "platform/process.h"
#include "results/ui/foundFileFilter.h"
#include "results/ui/foundFileTableModel.h"
#include "results/ui/previewPageView.h"
#include "results/ui/transferPage.h"
#include "scanned_card.h"
#include "ui_previewPageView.h"
#include "ui_scanPageView.h"

namespace {

bool run(const std::vector<std::string>& argv) { return platform::runProgram(argv).succeeded(); }

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

const std::vector<std::pair<std::string, std::string>> kPhotos = {{"jpg/ia-Canon_40D.jpg", "IMG_0001.JPG"},
                                                                  {"jpg/ia-Kodak_CX7530.jpg", "IMG_0002.JPG"}};

// A camera's FAT32 card with two photos in DCIM/100CANON, quick-formatted; false when the
// tools are missing.
bool makeFormattedCard(const fs::path& image) {
    std::ofstream(image, std::ios::binary | std::ios::trunc).close();
    fs::resize_file(image, 40 * 1024 * 1024);
    const std::vector<std::string> format = {"mkfs.fat", "-F", "32", "-s", "1", image.string()};
    if (!run(format) || !run({"mmd", "-i", image.string(), "::/DCIM", "::/DCIM/100CANON"})) return false;
    for (const auto& [fixture, name] : kPhotos) {
        if (!run({"mcopy", "-i", image.string(), std::string(KELVARION_FIXTURES_DIR) + "/" + fixture,
                  "::/DCIM/100CANON/" + name}))
            return false;
    }
    return run(format);
}

int cardColumn() {
    const auto& keys = foundFileTableModel::columnKeys();
    return static_cast<int>(std::find(keys.begin(), keys.end(), QStringLiteral("card")) - keys.begin());
}

}  // namespace

class CardNamesTest : public QObject {
    Q_OBJECT
private slots:
    void theColumnShowsTheNamesSearchFindsThemAndTheTransferKeepsThem() {
        QTemporaryDir dir;
        const fs::path image = fs::path(dir.path().toStdString()) / "card.img";
        if (!makeFormattedCard(image)) QSKIP("needs mkfs.fat (dosfstools) and mtools");
        const fs::path dest = fs::path(dir.path().toStdString()) / "saved";
        fs::create_directories(dest);
        ControllerFixture fixture({image.string()});
        controller& c = *fixture.ctrl;
        c.window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(c.window()));
        QVERIFY(scanThroughController(c, image, dest));
        QCOMPARE(probe(c).tableData().count(), kPhotos.size());

        // The column: the folder, the name and the time on the card.
        const int column = cardColumn();
        QVERIFY(column < probe(c).tableModel()->columnCount());
        QCOMPARE(probe(c).tableModel()->headerData(column, Qt::Horizontal).toString().toStdString(),
                 loc("column_card"));
        const std::string folder = probe(c).tableData().at(0).cardFolder;
        QVERIFY2(folder.ends_with("/100CANON"), folder.c_str());
        for (std::size_t i = 0; i < kPhotos.size(); ++i) {
            const QString shown =
                probe(c).tableModel()->data(probe(c).tableModel()->index(static_cast<int>(i), column)).toString();
            QVERIFY2(shown.startsWith(QString::fromStdString(folder + "/" + kPhotos[i].second + "  ")),
                     qPrintable(shown));
        }

        // The search finds a file by its name on the card, and sorting by the column orders them.
        c.scanPage().searchField->setText("img_0002");
        QCOMPARE(probe(c).tableView()->rowCount(), 1);
        QCOMPARE(probe(c).tableData().at(probe(c).tableView()->shownOrder()[0]).cardName, kPhotos[1].second);
        c.scanPage().searchField->clear();
        probe(c).tableView()->sort(column, Qt::DescendingOrder);
        QCOMPARE(probe(c).tableData().at(probe(c).tableView()->shownOrder()[0]).cardName, kPhotos[1].second);

        // Saved as on the card: in its folders under the destination; a name taken there is
        // numbered and the file that had it stays.
        const fs::path savedFolder = dest / folder;
        fs::create_directories(savedFolder);
        std::ofstream(savedFolder / kPhotos[0].second) << "already there";
        QCheckBox* box = probe(c).transfer()->cardNamesCheckBox();
        QVERIFY(box);
        QCOMPARE(box->text().toStdString(), loc("name_as_on_card"));
        QVERIFY(!box->isChecked());  // the carved names unless asked
        box->setChecked(true);
        holdAsChecked(*probe(c).transfer(), dest);
        c.goToStage(4);
        c.transferFiles();
        QVERIFY(QTest::qWaitFor([&] { return c.completed(); }, 10000));
        drainAlerts(c);
        QCOMPARE(contents(savedFolder / kPhotos[0].second), std::string("already there"));
        const std::string fixtures = KELVARION_FIXTURES_DIR;
        QCOMPARE(contents(savedFolder / "IMG_0001 (2).JPG"), contents(fixtures + "/" + kPhotos[0].first));
        QCOMPARE(contents(savedFolder / kPhotos[1].second), contents(fixtures + "/" + kPhotos[1].first));
        QVERIFY(!fs::exists(dest / probe(c).tableData().at(0).filename));
    }

    // The box that asks for the card's names sits on the preview page right after the chosen
    // count: beside it where the row has room, else first on the line under it.
    void theBoxFollowsTheChosenCount_data() {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("sameLine");
        QTest::newRow("wide") << QSize(1280, 800) << true;
        QTest::newRow("smallest") << QSize(1, 1) << false;
    }
    void theBoxFollowsTheChosenCount() {
        QFETCH(QSize, window);
        QFETCH(bool, sameLine);
        scannedFixtureCard card({kPhotos[0].first, kPhotos[1].first});
        QVERIFY(card.scanned());
        controller& c = card.c();
        c.window()->resize(window);
        probe(c).nextButton()->click();
        drainAlerts(c);
        QCOMPARE(c.currentStage(), 3);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();

        const Ui::previewPageView& page = c.previewView().form();
        QCheckBox* box = probe(c).transfer()->cardNamesCheckBox();
        QVERIFY(box && box->isVisible());
        const auto place = [&](const QWidget* w) { return QRect(w->mapTo(c.window(), QPoint(0, 0)), w->size()); };
        const QRect count = place(page.selectedStatusTextField);
        const QRect shown = place(box);
        QVERIFY2(shown.top() > place(page.previewsBox).bottom(), "under the pictures");
        if (sameLine) {
            QVERIFY(qAbs(shown.center().y() - count.center().y()) <= count.height());
            QVERIFY(shown.left() > count.right());
            QVERIFY(shown.left() - count.right() < 30);
        } else {
            QVERIFY(shown.top() > count.bottom());
            QVERIFY(shown.top() - count.bottom() < 2 * shown.height());
            QCOMPARE(shown.left(), place(page.selectBtn).left());  // where the row begins
        }
    }
};

QTEST_MAIN(CardNamesTest)
#include "test_card_names.moc"
