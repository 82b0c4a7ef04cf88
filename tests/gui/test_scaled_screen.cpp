// The main window on a screen smaller than its layout: 1280x800 pixels at a scale factor
// of 2 leaves 640x400. The window fits the screen, and its buttons are on it.
#include <QApplication>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>

#include "controller_fixture.h"
#include "page_fit.h"
#include "views/resourceImage.h"

class ScaledScreenTest : public QObject {
    Q_OBJECT
private slots:
    void theWindowAndItsButtonsFitTheScreen() {
        QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), QSize(640, 400));
        ControllerFixture f;
        controller& c = *f.ctrl;
        c.window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(c.window()));
        const QRect available = c.window()->screen()->availableGeometry();
        QVERIFY(available.contains(c.window()->frameGeometry()));
        for (int page = 0; page < probe(c).tabs()->count(); ++page) {
            probe(c).tabs()->setCurrentIndex(page);
            QCoreApplication::processEvents();
            for (QPushButton* button : {probe(c).backButton(), probe(c).nextButton(), probe(c).closeButton()}) {
                const QRect shown(button->mapToGlobal(QPoint(0, 0)), button->size());
                QVERIFY2(available.contains(shown),
                         qPrintable(button->objectName() + " on page " + QString::number(page)));
                QVERIFY(button->isVisible());
            }
        }
        // What does not fit scrolls: the welcome page is taller than the window.
        auto* pages = c.window()->findChild<QScrollArea*>("pageScroll");
        QVERIFY(pages);
        probe(c).tabs()->setCurrentIndex(0);
        QTRY_VERIFY(pages->verticalScrollBar()->maximum() > 0);
    }

    // With long names and every type chosen, the pages of a recovery scroll only downwards on
    // that screen, and nothing at their right-hand end is out of view.
    void everyPageFitsTheScreensWidth() {
        setImageFolder(KELVARION_RESOURCES_DIR);
        QTemporaryDir cardDir;
        const fixtureCard card = pageFit::longNamedCard(cardDir.path().toStdString());
        ControllerFixture f({card.image.string()});
        controller& c = *f.ctrl;
        c.window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(c.window()));
        QVERIFY(c.window()->screen()->availableGeometry().contains(c.window()->frameGeometry()));
        pageFit::everyPageFits(c, card, "2x");
    }
};

int main(int argc, char** argv) {
    // The offscreen platform's screen comes from a configuration file: 1280x800 pixels. Under
    // Xvfb for the pictures (QT_QPA_PLATFORM=xcb, the README's command), its screen is used.
    QTemporaryDir dir;
    if (qgetenv("QT_QPA_PLATFORM") != "xcb") {
        const QString config = dir.filePath("screens.json");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) return 1;
        file.write(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1280, "height": 800,
                   "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        file.close();
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
    }
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    ScaledScreenTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_scaled_screen.moc"
