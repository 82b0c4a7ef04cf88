// Pixels of the custom views, read in the views' own coordinates (origin bottom left).
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include "views/colorRect.h"
#include "views/elidingCheckBox.h"
#include "views/elidingLabel.h"
#include "views/flowLayout.h"
#include "views/imageRedrawCenter.h"
#include "views/linkedTextField.h"
#include "views/myImageView.h"
#include "views/pageStack.h"
#include "views/progressView.h"
#include "views/resourceImage.h"
#include "views/stepView.h"
#include "views/whiteBackground.h"

namespace {

// The widget drawn alone onto transparency (or onto `background`); only `region` of
// it when one is given, in its place.
QImage renderOf(QWidget& widget, QColor background = Qt::transparent, const QRegion& region = QRegion()) {
    // The premultiplied format has an alpha channel, which lets the helpers below tell painted
    // pixels from untouched ones. DrawChildren without DrawWindowBackground leaves the widget's
    // background out, so a pixel that the view does not paint keeps the fill.
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    // QWidget::render moves the region's corner to the target offset, so passing that same corner
    // leaves the part in its own place. An empty region means the whole widget at (0, 0).
    widget.render(&image, region.boundingRect().topLeft(), region, QWidget::DrawChildren);
    return image;
}

// Pixel (x, y) with y counted upwards from the bottom row.
QRgb at(const QImage& image, int x, int y) { return image.pixel(x, image.height() - 1 - y); }

// The smallest rectangle, from the bottom left, holding every painted pixel.
QRect paintedArea(const QImage& image) {
    // The rectangle starts null, and uniting it with the first painted pixel gives just that
    // pixel. An image without paint returns the null rectangle.
    QRect area;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(at(image, x, y)) > 0) area |= QRect(x, y, 1, 1);
    return area;
}

// Adds up the alpha values as a measure of how much was painted: 0 for nothing, 255 for one opaque
// pixel, and a share of that for the soft edges of letters.
int ink(const QImage& image) {
    int sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) sum += qAlpha(image.pixel(x, y));
    return sum;
}

// The colour of the most opaque pixel, undoing the premultiplication.
QColor strongestInk(const QImage& image) {
    // Soft edges have little alpha, and undoing the premultiplication there magnifies rounding
    // errors. The most opaque pixel gives the truest colour; among equals the first one wins.
    QRgb best = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > qAlpha(best)) best = image.pixel(x, y);
    return QColor(qUnpremultiply(best));
}

QImage solid(QSize size, QColor colour) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    // Counting starts with the construction, so a test shows and settles the widget first and then
    // makes its counter.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        // Returning false lets the event go on to the widget, which therefore still paints as
        // usual.
        return false;
    }
};

// Shows the widget and lets the first paints pass.
void showSettled(QWidget& widget) {
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    // Further paints can follow the exposure, and the short wait keeps them out of a count that
    // starts afterwards.
    QTest::qWait(30);
}

// A parent that records the presses its child passes on.
class PressWitness : public QWidget {
public:
    int presses = 0;

protected:
    // Qt hands a mouse press to the parent when the child ignores it, so each count stands for one
    // press that the child let through.
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

}  // namespace

// The tests draw most views without showing them, through renderOf, and read the pixels back with
// at(). A test that concerns repaint requests, real clicks or resize events shows its widget first
// with showSettled. Slots ending in _data supply the rows for the slot of the same name without
// that ending.
class TestViews : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other slots, so the picture folder is set before a view
    // or resourceImage needs it.
    void initTestCase() { setImageFolder(KELVARION_RESOURCES_DIR); }

    void imagesDecode_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        // The sizes matter beyond this test: the step view's test looks for a box of 16 by 16, and
        // the corner test compares an area of 10 by 30.
        QTest::newRow("unchecked") << "left_panel_unchecked.png" << QSize(16, 16);
        QTest::newRow("checked") << "left_panel_checked.png" << QSize(16, 16);
        QTest::newRow("corner") << "top_line_left_block.png" << QSize(10, 30);
        QTest::newRow("type") << "CannotPreview1.tif" << QSize(400, 300);
        QTest::newRow("size") << "CannotPreview2.tif" << QSize(400, 300);
        QTest::newRow("decode") << "CannotPreview3.tif" << QSize(400, 300);
        QTest::newRow("icon") << "kelvarion.png" << QSize(256, 256);
    }
    void imagesDecode() {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        const QImage image = resourceImage(name);
        // A null image is reported first with the picture's name; the size check alone would not
        // say which picture failed to load.
        QVERIFY2(!image.isNull(), qPrintable(name));
        QCOMPARE(image.size(), size);
    }

    void progressViewBorder() {
        progressView view;
        view.resize(300, 200);
        const QImage image = renderOf(view);
        const QRgb shadow = view.palette().color(QPalette::Dark).rgb();
        const QRgb white = qRgb(255, 255, 255);
        // Were the palette's dark colour white, the lines could not be told from the fill and the
        // checks below would mean nothing.
        QVERIFY(shadow != white);

        // In a view 200 high the top row is y = 199. The left line starts at y = 1 because the
        // white bottom edge covers the corner at (0, 0).
        for (int y = 1; y <= 199; ++y) QCOMPARE(at(image, 0, y), shadow);    // left edge
        for (int x = 0; x <= 298; ++x) QCOMPARE(at(image, x, 199), shadow);  // top edge
        for (int y = 1; y <= 199; ++y) QCOMPARE(at(image, 298, y), shadow);  // inner right
        for (int x = 1; x <= 298; ++x) QCOMPARE(at(image, x, 1), shadow);    // inner bottom
        for (int x = 0; x <= 299; ++x) QCOMPARE(at(image, x, 0), white);     // bottom edge
        // The white right edge lies on x = 300, just outside a 300-wide view; the last
        // visible column stays white from the fill.
        for (int y = 0; y <= 199; ++y) QCOMPARE(at(image, 299, y), white);
        QCOMPARE(at(image, 150, 100), white);
        // This point and the next lie just outside the corner picture, which covers x 0 to 9 and y
        // 0 to 29. They would catch a picture drawn too wide or too high.
        QCOMPARE(at(image, 10, 15), white);
        QCOMPARE(at(image, 5, 30), white);
    }

    void progressViewCornerPicture() {
        progressView view;
        view.resize(300, 200);
        const QImage image = renderOf(view);
        const QImage corner = resourceImage("top_line_left_block.png");
        QVERIFY(!corner.isNull());
        // The expected pixels are the picture laid over white, as its own transparency may let the
        // view's fill show through.
        QImage expected = solid(corner.size(), Qt::white);
        // The temporary painter ends with this statement, so the image is finished before it is
        // read.
        QPainter(&expected).drawImage(0, 0, corner);

        bool coloured = false;
        // Inside the border lines (x = 0 and y = 0, 1 are drawn over the picture).
        for (int y = 2; y < 30; ++y)
            for (int x = 1; x < 10; ++x) {
                QCOMPARE(at(image, x, y), at(expected, x, y));
                coloured |= at(image, x, y) != qRgb(255, 255, 255);
            }
        // At least one compared pixel must differ from white. Otherwise a view that draws no
        // picture could pass against an all-white expectation.
        QVERIFY(coloured);
    }

    void partialRedrawsMatchTheWholeView() {
        progressView panel;
        panel.resize(300, 200);
        stepView step;
        step.resize(140, 30);
        step.setText("Scan options");
        step.setPassed(2);
        for (QWidget* view : {static_cast<QWidget*>(&panel), static_cast<QWidget*>(&step)}) {
            // For the panel of 300 by 200 this is the area from (100, 0), 150 wide and 100 high;
            // for the step of 140 by 30 it starts at (46, 0) and is 70 by 15. Its edges cut
            // through the drawing, so a view that lays itself out by the area to redraw, and not
            // by its own size, would differ.
            const QRect part(view->width() / 3, 0, view->width() / 2, view->height() / 2);
            const QImage whole = renderOf(*view);
            const QImage partial = renderOf(*view, Qt::transparent, part);
            QCOMPARE(partial.copy(part), whole.copy(part));
        }
    }

    void whiteBackgroundIsWhite() {
        whiteBackground view;
        view.resize(40, 20);
        // The red beneath makes an unpainted pixel visible.
        const QImage image = renderOf(view, Qt::red);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x) QCOMPARE(at(image, x, y), qRgb(255, 255, 255));
        // This attribute promises Qt that the widget covers its whole area, so Qt does not clear
        // it beforehand. The loop above checks that the promise is kept.
        QVERIFY(view.testAttribute(Qt::WA_OpaquePaintEvent));
    }

    void colorRectDefaultGreen() {
        colorRect view;
        view.resize(30, 20);
        const QImage image = renderOf(view);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x) QCOMPARE(at(image, x, y), qRgb(138, 188, 66));
        // QColor keeps each component in 16 bits, in steps of about 0.000015, so the value read
        // back is compared with a small tolerance.
        QVERIFY(qAbs(view.getKolor().redF() - 0.541) < 1e-4);
        QVERIFY(qAbs(view.getKolor().greenF() - 0.737) < 1e-4);
        QVERIFY(qAbs(view.getKolor().blueF() - 0.259) < 1e-4);
    }

    void colorRectNewColourWaitsForTheNextRedraw() {
        colorRect view;
        view.resize(30, 20);
        showSettled(view);
        PaintCounter counter(&view);
        view.setKolor(Qt::blue);
        QTest::qWait(50);
        // The new colour is stored at once, but setKolor asks for no repaint. A caller who wants
        // to see it has to call update().
        QCOMPARE(counter.paints, 0);
        QCOMPARE(view.getKolor(), QColor(Qt::blue));
        view.update();
        QTRY_COMPARE(counter.paints, 1);
        // Rendering also sends the view a paint event, which the counter would see, so the count
        // is checked before this line.
        QCOMPARE(at(renderOf(view), 5, 5), qRgb(0, 0, 255));
    }

    void stepViewStates_data() {
        QTest::addColumn<int>("passed");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QColor>("textColour");
        const QColor grey = QColor::fromRgbF(0.5, 0.5, 0.5);
        QTest::newRow("ahead") << 0 << "left_panel_unchecked.png" << grey;
        QTest::newRow("current") << 1 << "left_panel_unchecked.png" << QColor(Qt::black);
        QTest::newRow("done") << 2 << "left_panel_checked.png" << grey;
        // A value outside 0, 1 and 2 is drawn like a finished step, with the tick and grey text.
        QTest::newRow("other") << 5 << "left_panel_checked.png" << grey;
    }
    void stepViewStates() {
        QFETCH(int, passed);
        QFETCH(QString, picture);
        QFETCH(QColor, textColour);
        stepView view;
        view.resize(140, 30);
        view.setText("Preview");
        view.setPassed(passed);
        QCOMPARE(view.getPassed(), passed);
        const QImage image = renderOf(view);

        // Tick box: the picture, whole, at the height of the name's capitals (the
        // name has no descender): their middles within a pixel.
        const QImage box = resourceImage(picture).convertToFormat(image.format());
        QVERIFY(!box.isNull());
        int boxTop = -1;
        // The box is searched for down the left edge, from row 0 to row 14, the last at which 16
        // rows fit into 30. A box that is cut off or blended with something else matches nowhere
        // and leaves boxTop at -1.
        for (int top = 0; top + 16 <= 30; ++top)
            if (image.copy(0, top, 16, 16) == box) boxTop = top;
        QVERIFY(boxTop >= 0);
        // The limits start crossed over, top 30 and bottom -1, so a name without any ink fails the
        // check after the loop.
        int inkTop = 30, inkBottom = -1;
        for (int y = 0; y < 30; ++y)
            if (ink(image.copy(20, y, 120, 1)) > 0) {
                inkTop = std::min(inkTop, y);
                inkBottom = std::max(inkBottom, y);
            }
        QVERIFY(inkBottom >= inkTop);
        // A box on rows t to t + 15 has its middle at t + 7.5. With the box on rows 7 to 22 the
        // middle is 14.5; a name on rows 10 to 20 has its middle at 15, and the difference of 0.5
        // passes.
        QVERIFY2(
            std::abs((boxTop + 7.5) - (inkTop + inkBottom) / 2.0) <= 1.0,
            qPrintable(
                QString("box rows %1..%2, name rows %3..%4").arg(boxTop).arg(boxTop + 15).arg(inkTop).arg(inkBottom)));

        // Text: starts at x = 20, its line sits on y = 2.
        const QImage text = image.copy(20, 0, 120, 30 - 2);
        QVERIFY(ink(text) > 0);
        // The box ends at x = 15 and the text starts at x = 20, so the four columns between them
        // stay empty.
        QCOMPARE(ink(image.copy(16, 0, 4, 30)), 0);
        // Rows 28 and 29 from the top are y = 1 and y = 0, below the line on which the text sits.
        QCOMPARE(ink(image.copy(0, 28, 140, 2)), 0);
        const QColor drawn = strongestInk(text);
        QVERIFY2(qAbs(drawn.red() - textColour.red()) <= 3 && qAbs(drawn.green() - textColour.green()) <= 3 &&
                     qAbs(drawn.blue() - textColour.blue()) <= 3,
                 qPrintable(drawn.name()));
    }

    void stepViewCurrentIsBold() {
        stepView normal, bold;
        // Both views get the same size and text, so the weight of the letters is left to explain a
        // difference in ink. The state of the first stays at its default of 0.
        for (stepView* view : {&normal, &bold}) {
            view->resize(140, 30);
            view->setText("Preview");
        }
        bold.setPassed(1);
        // Both grey and black text, the bold one covers more area.
        QVERIFY(ink(renderOf(bold)) > ink(renderOf(normal)) + 255 * 20);
    }

    void stepViewFreshShowsUntitled() {
        stepView fresh, named, other;
        for (stepView* view : {&fresh, &named, &other}) view->resize(140, 30);
        QCOMPARE(fresh.getText(), QString("untitled"));
        QCOMPARE(fresh.getPassed(), 0);
        named.setText("untitled");
        other.setText("welcome");
        // A fresh view must look exactly like one that was given the text untitled. The second
        // comparison shows that a different text does change the image, so the first one says
        // something.
        QCOMPARE(renderOf(fresh), renderOf(named));
        QVERIFY(renderOf(fresh) != renderOf(other));
    }

    void stepViewRedrawRequests() {
        stepView view;
        view.resize(140, 30);
        showSettled(view);
        PaintCounter counter(&view);
        view.setText("Transfer");
        QTest::qWait(50);
        // Setting the text stores it without a repaint, while the change of state below causes
        // one, which then shows both.
        QCOMPARE(counter.paints, 0);
        QCOMPARE(view.getText(), QString("Transfer"));
        view.setPassed(1);
        QTRY_COMPARE(counter.paints, 1);
    }

    void imageViewPlacement_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QRect>("painted");  // from the bottom left, whole pixels
        // 133.33 x 100 at (33.33, 0): the pixels whose centres it covers.
        QTest::newRow("fit large") << QSize(4000, 3000) << 0 << QRect(33, 0, 134, 100);
        QTest::newRow("fit small enlarges") << QSize(50, 50) << 0 << QRect(50, 0, 100, 100);
        // The scale is 100 / 40 = 2.5, so the picture becomes 25 by 100 and starts at x = 87.5.
        // The first whole pixel painted is 88 and the last is 112.
        QTest::newRow("fit tall") << QSize(10, 40) << 0 << QRect(88, 0, 25, 100);
        QTest::newRow("fill") << QSize(4000, 3000) << 1 << QRect(0, 0, 200, 100);
        QTest::newRow("fill small") << QSize(10, 10) << 1 << QRect(0, 0, 200, 100);
        QTest::newRow("natural small") << QSize(50, 30) << 7 << QRect(75, 35, 50, 30);
        // The picture would start at x = (200 - 300) / 2 = -50, so 50 columns are lost on each
        // side and the full width is painted. The height fits, from y = (100 - 50) / 2 = 25.
        QTest::newRow("natural large clipped") << QSize(300, 50) << 7 << QRect(0, 25, 200, 50);
        QTest::newRow("natural mode 2") << QSize(40, 20) << 2 << QRect(80, 40, 40, 20);
        // Mode 3 never enlarges: a picture that fits keeps its size, as in mode 7, and one that
        // does not is reduced, as in mode 0.
        QTest::newRow("within: small stays small") << QSize(50, 30) << 3 << QRect(75, 35, 50, 30);
        QTest::newRow("within: large is fitted") << QSize(4000, 3000) << 3 << QRect(33, 0, 134, 100);
    }
    void imageViewPlacement() {
        QFETCH(QSize, picture);
        QFETCH(int, mode);
        QFETCH(QRect, painted);
        myImageView view;
        view.resize(200, 100);
        view.setImageScaling(mode);
        QCOMPARE(view.imageScaling(), std::uint64_t(mode));
        view.setImage(solid(picture, Qt::red));
        // The picture is opaque and the ground transparent, so the painted area is exactly where
        // the view put the picture.
        QCOMPARE(paintedArea(renderOf(view)), painted);
        QCOMPARE(view.image().size(), picture);  // the stored picture keeps its size
    }

    void imageViewNaturalSizeIsCentredAndClipped() {
        // 300 wide: its middle, where the red half meets the blue one, lands on x = 100.
        QImage picture = solid(QSize(300, 50), Qt::red);
        QPainter(&picture).fillRect(150, 0, 150, 50, Qt::blue);
        myImageView view;
        view.resize(200, 100);
        // At its own size the picture starts 50 columns left of the view. Column 0 of the view
        // therefore shows column 50 of the picture, and column 199 shows column 249.
        view.setImageScaling(7);
        view.setImage(picture);
        const QImage image = renderOf(view);
        QCOMPARE(at(image, 0, 50), qRgb(255, 0, 0));
        QCOMPARE(at(image, 99, 50), qRgb(255, 0, 0));
        QCOMPARE(at(image, 100, 50), qRgb(0, 0, 255));
        QCOMPARE(at(image, 199, 50), qRgb(0, 0, 255));
    }

    void imageViewReducesWithAProperFilter() {
        // A checkerboard of 2 x 2 squares reduced 30 times must average to grey; point or
        // bilinear sampling would leave black and white specks.
        QImage board(4000, 3000, QImage::Format_RGB32);
        for (int y = 0; y < board.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(board.scanLine(y));
            // Halving x and y makes squares of two pixels, and the parity of the sum alternates
            // black and white. The top byte is 0xff in both, as Format_RGB32 expects.
            for (int x = 0; x < board.width(); ++x) line[x] = ((x / 2 + y / 2) & 1) ? 0xffffffff : 0xff000000;
        }
        myImageView view;
        view.resize(200, 100);
        view.setImage(board);
        const QImage image = renderOf(view);
        // The fitted picture covers about x 33 to 166, so this range stays clear of its edges. No
        // scaling mode was set, so the default already has to reduce a large picture. A pixel then
        // stands for 30 by 30 source pixels, half of them white, which averages to about 127.
        for (int y = 5; y < 95; ++y)
            for (int x = 40; x < 160; ++x) {
                const int grey = qGray(at(image, x, y));
                QVERIFY2(grey > 100 && grey < 156, qPrintable(QString("%1 at %2,%3").arg(grey).arg(x).arg(y)));
            }
    }

    void imageViewCopiesPixelsIncludingTransparency() {
        myImageView view;
        view.resize(20, 20);
        view.setImageScaling(1);
        view.setImage(solid(QSize(20, 20), QColor(0, 0, 255, 128)));
        // Blending this half-transparent blue over white would give an alpha of 255 and a red of
        // about 127, so the two checks below tell a copy from a blend.
        const QRgb drawn = at(renderOf(view, Qt::white), 10, 10);
        QCOMPARE(qAlpha(drawn), 128);  // replaced, not blended with the white beneath
        QCOMPARE(qRed(drawn), 0);
    }

    void imageViewNotifications() {
        // The centre is shared by the image views, so the spy is set up before the view exists.
        // The view is not shown, so its paints come from renderOf alone.
        QSignalSpy spy(imageRedrawCenter::instance(), &imageRedrawCenter::imageRedraw);
        myImageView view;
        view.resize(200, 100);
        renderOf(view);
        QCOMPARE(spy.count(), 0);  // no picture, no notification

        view.setImage(solid(QSize(50, 50), Qt::green));
        renderOf(view);
        renderOf(view);
        // Each drawing of a picture gives one notification, not just the first drawing after
        // setImage.
        QCOMPARE(spy.count(), 2);
        for (const auto& arguments : spy) QCOMPARE(arguments.at(0).value<QObject*>(), &view);

        view.setImage(QImage());
        QVERIFY(view.image().isNull());
        renderOf(view);
        // Taking the picture away stops the notifications: the count stays at the two from before.
        QCOMPARE(spy.count(), 2);
    }

    void linkOpensItsAddress_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("opened");
        const QString page = "https://www.kelvarion.example/ilink.asp?id=8&vid=5.70";
        QTest::newRow("address") << page << QStringList{page};
        // The null string stands for a field whose address is not set at all, while the empty one
        // in the next row is set explicitly. Neither may open anything.
        QTest::newRow("none") << QString() << QStringList{};
        QTest::newRow("empty") << QString("") << QStringList{};
        QTest::newRow("not a URL") << QString("not an address") << QStringList{};
        // A word that starts with a dash could be read as an option by a command that opens
        // addresses, so it must not reach the opener.
        QTest::newRow("option-like") << QString("-x") << QStringList{};
        QTest::newRow("malformed") << QString("http://[broken") << QStringList{};
    }
    void linkOpensItsAddress() {
        QFETCH(QString, address);
        QFETCH(QStringList, opened);
        QStringList calls;
        // The opener is static and so shared by the fields, and the lambda refers to a local list.
        // It must be taken back before this slot returns.
        linkedTextField::setOpener([&](const QString& url) {
            calls << url;
            return true;
        });
        PressWitness parent;
        parent.resize(300, 40);
        auto* field = new linkedTextField(&parent);
        field->setText("Click here");
        field->setGeometry(10, 10, 200, 20);
        if (!address.isNull()) field->_setURL(address);
        showSettled(parent);

        QTest::mouseClick(field, Qt::LeftButton);
        // The reset comes before the comparisons, because a failed one returns at once and would
        // leave an opener that refers to a destroyed list.
        linkedTextField::setOpener(nullptr);
        QCOMPARE(calls, opened);
        QCOMPARE(parent.presses, 1);  // the base handling passed the press on
    }

    void linkKeepsItsOwnCopy() {
        linkedTextField field;
        QVERIFY(field.getURL().isNull());
        QString address = "https://first.example/";
        field._setURL(address);
        // QString shares its data until one side changes, so this edit gives the local string its
        // own copy. A field that kept a pointer or a reference to the caller's string would now
        // show the edited address.
        address.replace("first", "other");
        QCOMPARE(field.getURL(), QString("https://first.example/"));
        field._setURL("https://second.example/");
        QCOMPARE(field.getURL(), QString("https://second.example/"));
    }

    void linkCursorAndFocus() {
        linkedTextField field;
        // The size is changed twice to show that the hand cursor belongs to the whole widget and
        // does not depend on an earlier size.
        field.resize(100, 20);
        field.resize(400, 60);
        QVERIFY(field.testAttribute(Qt::WA_SetCursor));
        QCOMPARE(field.cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(field.focusPolicy() & Qt::ClickFocus);
        QVERIFY(field.focusPolicy() & Qt::TabFocus);
    }

    // A long text asks for no width: it is cut to the room given, whole in the tool tip, and
    // shown whole with no tip where it has room. Each line is cut on its own.
    void elidingLabelCutsToItsRoom() {
        const QString path = "/media/user/a folder of a rather long name/and a longer one still/IMG_0001.JPG";
        elidingLabel label;
        label.setElideMode(Qt::ElideMiddle);
        label.setText("Saved: 3\n" + path);
        // A small minimum width lets a layout make the label narrower than its text, while
        // sizeHint below still asks for the room of the whole path.
        QVERIFY(label.minimumSizeHint().width() < 40);
        QVERIFY(label.sizeHint().width() >= label.fontMetrics().horizontalAdvance(path));
        showSettled(label);
        label.resize(160, label.sizeHint().height());
        QVERIFY(label.elided());
        QCOMPARE(label.toolTip(), "Saved: 3\n" + path);
        QCOMPARE(label.text(), "Saved: 3\n" + path);  // what callers read stays whole
        // The middle goes: the file name stays in view.
        const QImage cut = label.grab().toImage();
        label.resize(label.sizeHint());
        QVERIFY(!label.elided());
        QCOMPARE(label.toolTip(), QString());
        QVERIFY(label.grab().toImage() != cut);
        // A text set through QLabel is taken at the next resize.
        static_cast<QLabel&>(label).setText(path + path);
        // QLabel::setText is not virtual, so the call through the base class goes past the label's
        // own version. One pixel less in width is enough to cause a resize event; setting the same
        // size again would cause none.
        label.resize(label.width() - 1, label.height());
        QCOMPARE(label.toolTip(), path + path);
    }

    void elidingCheckBoxTipsTheTextAsRead() {
        elidingCheckBox box;
        box.setText("&Save an image of the drive first && keep it");
        showSettled(box);
        // Twenty pixels above the minimum are too few for the sentence, so it has to be cut.
        box.resize(box.minimumSizeHint().width() + 20, box.sizeHint().height());
        QVERIFY(box.elided());
        // A single ampersand marks the shortcut letter and a double one stands for a real
        // ampersand. The tip has no shortcut, so it must show the text as the user reads it on the
        // box.
        QCOMPARE(box.toolTip(), QString("Save an image of the drive first & keep it"));
        box.resize(box.sizeHint());
        QVERIFY(!box.elided());
        QCOMPARE(box.toolTip(), QString());
    }

    // Side by side while they fit, on further lines when not; an expanding widget takes what
    // its line leaves; the layout is never wider than its widest widget needs.
    void flowLayoutWrapsLikeText() {
        QWidget row;
        // The gaps are 10 between neighbours and 6 between lines, which is where the steps of 110
        // and 26 in the table below come from.
        auto* flow = new flowLayout(&row, 10, 6);
        std::vector<QWidget*> items;
        for (int i = 0; i < 3; ++i) {
            auto* item = new QWidget;
            item->setFixedSize(100, 20);
            flow->addWidget(item);
            items.push_back(item);
        }
        auto* field = new QWidget;
        field->setMinimumSize(60, 20);
        field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        flow->addWidget(field);
        // The narrowest useful width is that of the widest single widget, since the others can
        // move to further lines.
        QCOMPARE(flow->minimumSize().width(), 100);
        QVERIFY(flow->hasHeightForWidth());

        struct Case {
            int width;
            int height;
            std::vector<QPoint> at;  // of the three and the field
            int fieldWidth;
        };
        // At 400 the three items and their gaps take 330, and the field gets the remaining 70. At
        // 330 the field's minimum of 60 no longer fits, so it takes a whole second line. At 210
        // two fit on each line, and the field gets 210 - 110 = 100. At 100 each widget has its own
        // line: 4 * 20 + 3 * 6 = 98.
        for (const Case& test : std::vector<Case>{{400, 20, {{0, 0}, {110, 0}, {220, 0}, {330, 0}}, 70},
                                                  {330, 46, {{0, 0}, {110, 0}, {220, 0}, {0, 26}}, 330},
                                                  {210, 46, {{0, 0}, {110, 0}, {0, 26}, {110, 26}}, 100},
                                                  {100, 98, {{0, 0}, {0, 26}, {0, 52}, {0, 78}}, 100}}) {
            // The height promised for a width and the places given by setGeometry have to follow
            // the same line breaks, otherwise a parent would reserve the wrong height.
            QCOMPARE(flow->heightForWidth(test.width), test.height);
            flow->setGeometry(QRect(0, 0, test.width, test.height));
            for (std::size_t i = 0; i < items.size(); ++i) QCOMPARE(items[i]->pos(), test.at[i]);
            QCOMPARE(field->pos(), test.at[3]);
            QCOMPARE(field->width(), test.fieldWidth);
        }
        // A hidden widget takes no room; one put in goes where it is asked.
        items[1]->hide();
        auto* inserted = new QWidget;
        inserted->setFixedSize(50, 20);
        flow->insertWidget(flow->indexOf(items[0]) + 1, inserted);
        flow->setGeometry(QRect(0, 0, 400, 20));
        QCOMPARE(inserted->pos(), QPoint(110, 0));
        // The inserted widget takes 50 and a gap of 10 after x = 110, which gives 170. The hidden
        // one leaves no second gap behind.
        QCOMPARE(items[2]->pos(), QPoint(170, 0));
    }

    // As tall as the page shown needs, not as the tallest page.
    void pageStackIsAsTallAsThePageShown() {
        pageStack stack;
        // Each page is a wrapping label in a layout, so its height depends on its width. The stack
        // takes the page over and deletes it.
        const auto page = [&](int words) {
            auto* widget = new QWidget;
            auto* layout = new QVBoxLayout(widget);
            auto* text = new QLabel(QString("word ").repeated(words));
            text->setWordWrap(true);
            layout->addWidget(text);
            stack.addWidget(widget);
            return widget;
        };
        QWidget* tall = page(400);
        QWidget* small = page(3);
        stack.setCurrentWidget(small);
        QCOMPARE(stack.heightForWidth(200), small->heightForWidth(200));
        // This makes sure that the two pages really differ in height at this width, without which
        // the comparison above would hold for a stack that takes the tallest page.
        QVERIFY(stack.heightForWidth(200) < tall->heightForWidth(200));
        stack.setCurrentWidget(tall);
        // Changing the page changes the answer at once, so a height remembered from the small page
        // would fail here.
        QCOMPARE(stack.heightForWidth(200), tall->heightForWidth(200));
    }
};

QTEST_MAIN(TestViews)
#include "test_views.moc"
