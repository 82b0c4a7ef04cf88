// A found file at full size through the real controller and the preview helper: a double
// click on a preview slot or a table row (or Enter on a row) opens the viewer on that file, Left and Right
// step along the table's sorted order, the picture is the file's (compared by pixels with
// the file decoded here), and a larger window asks the helper for a larger picture.
#include <QAbstractItemModel>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTableView>
#include <QWindow>
#include <QtTest>

#include <cmath>

#include "results/ui/foundFileTableModel.h"
#include "results/ui/fullSizeViewer.h"
#include "results/ui/previewPageView.h"
#include "results/ui/previewPages.h"
#include "scanned_card.h"
#include "screenshot.h"
#include "ui_scanPageView.h"
#include "views/myImageView.h"

namespace {

// Carved in this order: File0001 to File0003.
const std::vector<std::string> kPhotos = {"jpg/ia-Canon_40D.jpg", "jpg/ia-exif-org-olympus-d320l.jpg",
                                          "jpg/ia-Reconyx_HC500_Hyperfire.jpg"};

QImage fixturePicture(const std::string& name) {
    return QImage(QString(KELVARION_FIXTURES_DIR) + "/" + QString::fromStdString(name));
}

// Mean difference per colour channel (0..255) between a picture and a fixture's picture
// brought to its size.
double differenceFrom(const QImage& shown, const std::string& fixture) {
    const QImage x = shown.convertToFormat(QImage::Format_RGB32);
    const QImage y = fixturePicture(fixture)
                         .scaled(x.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * x.width() * x.height());
}

bool waitForPicture(controller& c) {
    return probe(c).viewer() && QTest::qWaitFor([&] { return probe(c).viewer()->pictureReady(); }, 20000);
}

// The viewer shows this fixture's picture and names its carved file in its title.
bool showsFile(controller& c, const std::string& fixture, const QString& name) {
    if (!waitForPicture(c)) return false;
    const QImage shown = probe(c).viewer()->picture();
    const QImage original = fixturePicture(fixture);
    if (shown.isNull() || original.isNull()) return false;
    // Same proportions, within a pixel of rounding.
    if (std::abs(shown.width() * original.height() - shown.height() * original.width()) >
        original.width() + original.height())
        return false;
    return differenceFrom(shown, fixture) < 8 && probe(c).viewer()->windowTitle().startsWith(name);
}

}  // namespace

class TestFullSizeViewer : public QObject {
    Q_OBJECT
private slots:
    void doubleClickOpensTheFileAndTheArrowsFollowTheTable() {
        scannedFixtureCard card(kPhotos);
        controller& c = card.c();
        QVERIFY(card.scanned());
        QCOMPARE(probe(c).tableData().count(), kPhotos.size());
        // The pictures differ enough for the comparison to tell them apart.
        QVERIFY(differenceFrom(fixturePicture(kPhotos[0]), kPhotos[1]) > 20);

        // Newest first: the view's order is File0003, File0002, File0001.
        c.scanPage().fileFoundTable->sortByColumn(0, Qt::DescendingOrder);
        probe(c).nextButton()->click();
        QCOMPARE(c.currentStage(), 3);
        QVERIFY(QTest::qWaitFor([&] { return probe(c).previews()->picturesReady(); }, 20000));

        // The second slot of the page holds File0002.
        QTest::mouseDClick(c.previewView().pictureSlots()[1], Qt::LeftButton);
        QVERIFY(probe(c).viewer() && probe(c).viewer()->isVisible());
        QVERIFY(probe(c).viewer()->isWindow());
        QVERIFY(showsFile(c, kPhotos[1], "File0002.JPG"));
        QVERIFY(probe(c).viewer()->windowTitle().contains("(2/3)"));

        QTest::keyClick(probe(c).viewer(), Qt::Key_Left);
        QVERIFY(showsFile(c, kPhotos[2], "File0003.JPG"));
        // Held at the first file of the view.
        QTest::keyClick(probe(c).viewer(), Qt::Key_Left);
        QVERIFY(showsFile(c, kPhotos[2], "File0003.JPG"));
        QTest::keyClick(probe(c).viewer(), Qt::Key_Right);
        QTest::keyClick(probe(c).viewer(), Qt::Key_Right);
        QVERIFY(showsFile(c, kPhotos[0], "File0001.JPG"));
        QTest::keyClick(probe(c).viewer(), Qt::Key_Right);
        QVERIFY(showsFile(c, kPhotos[0], "File0001.JPG"));

        // A 2048x1536 photo comes at the window's size; a larger window asks for it again,
        // a smaller one does not.
        QTest::keyClick(probe(c).viewer(), Qt::Key_Left);
        QTest::keyClick(probe(c).viewer(), Qt::Key_Left);
        QVERIFY(showsFile(c, kPhotos[2], "File0003.JPG"));
        const int before = probe(c).viewer()->picture().width();
        QVERIFY(before < 2048);
        QSignalSpy shown(probe(c).viewer(), &fullSizeViewer::pictureShown);
        probe(c).viewer()->resize(400, 300);
        QTest::qWait(600);
        QCOMPARE(shown.count(), 0);
        probe(c).viewer()->resize(before * 2, before * 2);
        QVERIFY(shown.wait(20000));
        QVERIFY(probe(c).viewer()->picture().width() > before * 3 / 2);
        QVERIFY(showsFile(c, kPhotos[2], "File0003.JPG"));
        // A picture of the viewer at a size a reader can take in.
        if (!screenshotFolder().isEmpty()) {
            probe(c).viewer()->resize(900, 600);
            QTest::qWait(400);  // smaller: the picture is scaled down, not asked for again
            QVERIFY(probe(c).viewer()->pictureReady());
            snapshot(probe(c).viewer(), "full-size-viewer");
        }

        // Esc closes it; a table row's double click opens it again on that row's file.
        QTest::keyClick(probe(c).viewer(), Qt::Key_Escape);
        QVERIFY(!probe(c).viewer()->isVisible());
        probe(c).backButton()->click();
        QCOMPARE(c.currentStage(), 2);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QModelIndex last = c.scanPage().fileFoundTable->model()->index(2, 1);
        // The first click of a double click picks the row, the second opens it.
        const QPoint onRow = c.scanPage().fileFoundTable->visualRect(last).center();
        QTest::mouseClick(c.scanPage().fileFoundTable->viewport(), Qt::LeftButton, {}, onRow);
        QTest::mouseDClick(c.scanPage().fileFoundTable->viewport(), Qt::LeftButton, {}, onRow);
        QVERIFY(probe(c).viewer()->isVisible());
        QVERIFY(showsFile(c, kPhotos[0], "File0001.JPG"));
        // Enter on the table's current row, for those who do not use the mouse.
        QTest::keyClick(probe(c).viewer(), Qt::Key_Escape);
        c.window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(c.window()));
        c.scanPage().fileFoundTable->setFocus();
        c.scanPage().fileFoundTable->setCurrentIndex(c.scanPage().fileFoundTable->model()->index(1, 0));
        QTest::keyClick(c.scanPage().fileFoundTable, Qt::Key_Return);
        QVERIFY(probe(c).viewer()->isVisible());
        QVERIFY(showsFile(c, kPhotos[1], "File0002.JPG"));

        // A new scan's files are others: the viewer goes.
        probe(c).tableModel()->clear();
        QVERIFY(!probe(c).viewer()->isVisible());
    }

    // A small clip frame is shown at its own size in the middle of the window, not enlarged,
    // and its duration is a small label in the corner, not written across the frame.
    void aSmallFrameKeepsItsSizeAndTheDurationIsACornerLabel() {
        scannedFixtureCard card({"mov/ff-mjpeg_160x120_2s.mov"});
        QVERIFY(card.scanned());
        controller& c = card.c();
        QCOMPARE(probe(c).tableData().count(), std::size_t{1});
        c.openFullSize(0);
        QVERIFY(waitForPicture(c));
        QCOMPARE(probe(c).viewer()->picture().size(), QSize(160, 120));
        QCOMPARE(probe(c).viewer()->durationShown(), QString("0:02"));
        auto* view = probe(c).viewer()->findChild<myImageView*>();
        QVERIFY(view && view->width() > 2 * 160 && view->height() > 2 * 120);
        const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRgb background = shown.pixel(1, 1);
        const auto run = [&](bool across) {
            int count = 0;
            const int length = across ? shown.width() : shown.height();
            for (int i = 0; i < length; ++i)
                count +=
                    (across ? shown.pixel(i, shown.height() / 2) : shown.pixel(shown.width() / 2, i)) != background;
            return count;
        };
        const qreal ratio = view->devicePixelRatioF();
        QVERIFY2(std::abs(run(true) - 160) <= 2 * ratio, qPrintable(QString::number(run(true))));
        QVERIFY2(std::abs(run(false) - 120) <= 2 * ratio, qPrintable(QString::number(run(false))));
        // The label sits in the bottom right corner and is small beside the frame.
        auto* label = probe(c).viewer()->findChild<QLabel*>();
        QVERIFY(label && label->isVisible());
        QVERIFY(label->geometry().right() > view->width() - 40 && label->geometry().bottom() > view->height() - 40);
        QVERIFY(label->height() < 60);
        snapshot(probe(c).viewer(), "viewer-small-clip");
    }

    void aCardNameIsPlainTextInTheTitle() {
        // The name comes from the card: a title reads "[*]" as its modified mark.
        ControllerFixture f;
        controller& c = *f.ctrl;
        FoundFileRecord record;
        record.number = 1;
        record.filename = "a[*]b\u202Egpj.JPG";
        record.extension = "JPG";
        probe(c).tableModel()->append(std::vector<FoundFileRecord>{record});
        c.openFullSize(0);
        QVERIFY(waitForPicture(c));
        // What the window system shows: the name as it is, its direction control neutralised.
        QVERIFY(probe(c).viewer()->windowHandle());
        QCOMPARE(probe(c).viewer()->windowHandle()->title(), QString("a[*]b\uFFFDgpj.JPG (1/1)"));
        // A missing file gets the placeholder of a file that does not decode.
        const QImage placeholder(QString(KELVARION_RESOURCES_DIR) + "/CannotPreview3.tif");
        QCOMPARE(probe(c).viewer()->picture().convertToFormat(QImage::Format_RGB32),
                 placeholder.convertToFormat(QImage::Format_RGB32));
    }
};

QTEST_MAIN(TestFullSizeViewer)
#include "test_full_size_viewer.moc"
