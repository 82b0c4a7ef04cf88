// The window's look on every page of a recovery at its designed size, through the real
// controller: the corner picture fills the left end of the page's title line and does not
// show at the foot of the page panel, and no page scrolls sideways.
#include <QApplication>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QtTest>

#include "page_fit.h"
#include "results/ui/previewPages.h"
#include "scanned_card.h"
#include "screenshot.h"
#include "views/progressView.h"
#include "views/resourceImage.h"

namespace {

// Whether a pixel is of the corner picture's green (any row of its solid part).
bool cornerGreen(QRgb pixel) { return qGreen(pixel) > qRed(pixel) + 40 && qGreen(pixel) > qBlue(pixel) + 60; }

// How many pixels of that green an area of the window's picture holds.
int greenPixelsIn(const QImage& window, const QRect& area) {
    int count = 0;
    const QRect inside = area.intersected(window.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) count += cornerGreen(window.pixel(x, y));
    return count;
}

}  // namespace

class TestWindowLook : public QObject {
    Q_OBJECT
private slots:
    void everyPageAtTheDesignedSize() {
        // The shipped pictures.
        setImageFolder(KELVARION_RESOURCES_DIR);
        QTemporaryDir cardDir;
        const fixtureCard card = makeFixtureCard(cardDir.path().toStdString(),
                                                 {"jpg/ia-Canon_40D.jpg", "jpg/ia-Kodak_CX7530.jpg",
                                                  "tif/ia-Arbitro_MM_lzw.tif", "jpg/ia-Fujifilm_FinePix_E500.jpg"});
        ControllerFixture f({card.image.string()});
        controller& c = *f.ctrl;
        c.window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(c.window()));
        c.window()->resize(860, 600);
        auto* scroll = c.window()->findChild<QScrollArea*>("pageScroll");
        QVERIFY(scroll);
        const QStringList names = {"welcome", "scan-options", "scan", "preview", "save-finish"};

        // The five pages of a recovery, as Next brings them up.
        for (int page = 0; page < names.size(); ++page) {
            if (page == 2) {
                QVERIFY(scanThroughController(c, card.image, card.destination));
            } else if (page > 0) {
                probe(c).nextButton()->click();
                if (page == 3) QVERIFY(QTest::qWaitFor([&] { return probe(c).previews()->picturesReady(); }, 20000));
                if (page == 4) QVERIFY(QTest::qWaitFor([&] { return c.completed(); }, 20000));
                drainAlerts(c);
            }
            QCOMPARE(c.currentStage(), page);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
            const QString where = names[page];

            // No sideways scrolling where the window is as wide as designed.
            QTRY_VERIFY2(scroll->horizontalScrollBar()->maximum() == 0, qPrintable(where));
            snapshot(c.window(), "look-" + names[page]);

            const QImage window = c.window()->grab().toImage();
            const qreal ratio = window.devicePixelRatio();
            const auto inWindow = [&](const QWidget* w, QRect r) {
                const QPoint origin = w->mapTo(c.window(), QPoint(0, 0));
                r.translate(origin);
                return QRect(r.topLeft() * ratio, r.size() * ratio);
            };

            // The corner picture: at the left end of the page's title line, the line's whole
            // height, and not at the page panel's foot.
            const QList<progressView*> lines = probe(c).tabs()->currentWidget()->findChildren<progressView*>();
            QVERIFY2(lines.size() == 1, qPrintable(where));
            const progressView* line = lines.front();
            QCOMPARE(line->height(), 30);
            QVERIFY2(greenPixelsIn(window, inWindow(line, QRect(2, 2, 4, 26))) >= 4 * 26 * ratio * ratio * 9 / 10,
                     qPrintable(where));
            QWidget* panel = scroll->parentWidget();
            const QRect panelFoot = inWindow(panel, QRect(0, panel->height() - 40, 20, 40));
            QVERIFY2(greenPixelsIn(window, panelFoot) == 0, qPrintable(where));
        }
    }

    // At the smallest size the window takes and at its designed size, with long names and
    // every type chosen: no page scrolls sideways and nothing at a page's right-hand end is
    // out of view.
    void everyPageFits_data() {
        QTest::addColumn<QSize>("asked");
        QTest::newRow("smallest") << QSize(1, 1);
        QTest::newRow("designed") << QSize(860, 600);
    }
    void everyPageFits() {
        QFETCH(QSize, asked);
        setImageFolder(KELVARION_RESOURCES_DIR);
        QTemporaryDir cardDir;
        const fixtureCard card = pageFit::longNamedCard(cardDir.path().toStdString());
        ControllerFixture f({card.image.string()});
        controller& c = *f.ctrl;
        c.window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(c.window()));
        c.window()->resize(asked);
        QCoreApplication::processEvents();
        const QSize size = c.window()->size();
        QCOMPARE(size, asked.expandedTo(c.window()->minimumSize()));
        pageFit::everyPageFits(c, card, QTest::currentDataTag());
        QCOMPARE(c.window()->size(), size);
    }
};

QTEST_MAIN(TestWindowLook)
#include "test_window_look.moc"
