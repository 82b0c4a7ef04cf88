// Draws the application's artwork into resources/images (kelvarion.svg there is the
// icon's hand-written vector form, to the same geometry). Run once after changing it:
//   g++ -std=c++20 -fPIC make_artwork.cpp $(pkg-config --cflags --libs Qt6Gui) -o make_artwork
//   QT_QPA_PLATFORM=offscreen ./make_artwork <repo>/resources/images
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>
#include <functional>

namespace {

const QColor green(138, 188, 66);  // the application's green
const QColor greenLight(164, 208, 98);
const QColor greenDark(88, 130, 34);
const QColor ink(84, 90, 78);       // legend text
const QColor glyph(132, 140, 124);  // placeholder glyph lines
const QColor paper(245, 246, 243);
const QColor frame(222, 226, 216);

// The fill is needed because a new QImage holds uninitialised pixels; whatever a drawing leaves
// untouched stays transparent.
QImage canvas(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// QImageWriter takes the file format from the name's suffix, so the name alone decides between PNG
// and TIFF. A failure is reported here and passed on as false.
bool save(const QImage& image, const QString& folder, const QString& name) {
    QImageWriter writer(folder + "/" + name);
    if (name.endsWith(".tif")) writer.setCompression(1);  // LZW
    if (!writer.write(image)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(name), qPrintable(writer.errorString()));
        return false;
    }
    return true;
}

// --- Step tick boxes (16 x 16) --------------------------------------------------------

QImage tickBox(bool ticked) {
    QImage image = canvas(16, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel offsets keep the 1-pixel outline sharp under antialiasing: the left edge
    // covers x 1 to 2 and the right edge, at 14.5, covers 14 to 15.
    const QRectF box(1.5, 1.5, 13, 13);
    if (ticked) {
        QLinearGradient fill(0, 1, 0, 15);
        fill.setColorAt(0, greenLight);
        fill.setColorAt(1, greenDark);
        p.setPen(QPen(greenDark.darker(115), 1));
        p.setBrush(fill);
        p.drawRoundedRect(box, 3, 3);
        QPainterPath tick;
        tick.moveTo(4.6, 8.2);
        tick.lineTo(7.0, 10.8);
        tick.lineTo(11.6, 5.0);
        p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The tick is an open path, and a brush would fill it as if it were closed, so only the
        // pen may draw it.
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    } else {
        QLinearGradient fill(0, 1, 0, 15);
        fill.setColorAt(0, Qt::white);
        fill.setColorAt(1, QColor(232, 234, 229));
        p.setPen(QPen(QColor(150, 154, 146), 1));
        p.setBrush(fill);
        p.drawRoundedRect(box, 3, 3);
    }
    return image;
}

// --- Progress panel corner (10 x 30) --------------------------------------------------

QImage cornerBlock() {
    // Column 0 stays transparent, the bar takes x 1 to 6 and the fade 6 to 10. All edges lie on
    // whole pixels, so no antialiasing is needed.
    QImage image = canvas(10, 30);
    QPainter p(&image);
    QLinearGradient bar(0, 0, 0, 30);
    bar.setColorAt(0, greenLight);
    bar.setColorAt(1, greenDark);
    p.fillRect(QRectF(1, 0, 5, 30), bar);
    p.fillRect(QRectF(1, 0, 1, 30), QColor(255, 255, 255, 90));  // highlight
    QLinearGradient fade(6, 0, 10, 0);
    // Both stops have the same green and differ only in alpha, so the bar's glow thins out to
    // nothing at the right edge without changing hue.
    fade.setColorAt(0, QColor(green.red(), green.green(), green.blue(), 110));
    fade.setColorAt(1, QColor(green.red(), green.green(), green.blue(), 0));
    p.fillRect(QRectF(6, 0, 4, 30), fade);
    return image;
}

// --- Placeholders (400 x 300) ---------------------------------------------------------

// A light card with the glyph (drawn around the centre of a 160 x 130 box) and a legend.
QImage placeholder(const QString& legend, const std::function<void(QPainter&)>& drawGlyph) {
    // Unlike canvas(), this starts from solid paper, so the placeholders are opaque. The glow ends
    // in the same paper colour at radius 190, and beyond that the gradient keeps its last colour,
    // so no rim shows.
    QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(paper);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QRadialGradient glow(200, 115, 190);
    glow.setColorAt(0, Qt::white);
    glow.setColorAt(1, paper);
    p.fillRect(image.rect(), glow);
    p.setPen(QPen(frame, 2));
    p.setBrush(Qt::NoBrush);
    // The 2-pixel pen is centred on a rectangle inset by 1, so the frame reaches the image's edge
    // without being cut off.
    p.drawRoundedRect(QRectF(1, 1, 398, 298), 10, 10);

    // The glyph functions change pen, brush and font freely; save and restore keep that, and the
    // shift, away from the legend. The shift centres the 160-wide box across the image: (400 -
    // 160) / 2 = 120.
    p.save();
    p.translate(120, 45);
    drawGlyph(p);
    p.restore();

    QFont font("DejaVu Sans");
    font.setPixelSize(21);
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(QRectF(10, 200, 380, 40), Qt::AlignCenter, legend);
    p.setPen(QPen(green, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(180, 250), QPointF(220, 250));
    return image;
}

QPen glyphPen(qreal width = 5) { return QPen(glyph, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// A page with a folded corner holding a strip of film with a play mark.
void documentGlyph(QPainter& p) {
    QPainterPath page;
    page.moveTo(30, 5);
    page.lineTo(105, 5);
    page.lineTo(135, 35);
    page.lineTo(135, 135);
    page.lineTo(30, 135);
    page.closeSubpath();
    p.setPen(glyphPen());
    p.setBrush(Qt::white);
    p.drawPath(page);
    QPainterPath fold;
    fold.moveTo(105, 5);
    fold.lineTo(105, 35);
    // The fold stays open: its fill closes along the cut corner, while the pen draws just the two
    // inner edges, since the page's outline already has the diagonal.
    fold.lineTo(135, 35);
    p.setBrush(QColor(232, 235, 227));
    p.drawPath(fold);

    const QRectF film(46, 58, 73, 54);
    p.setPen(Qt::NoPen);
    p.setBrush(glyph);
    p.drawRoundedRect(film, 5, 5);
    p.setBrush(Qt::white);
    // The holes sit evenly in the film, which spans x 46 to 119: the first starts at 51 and the
    // last ends at 51 + 4 * 14 + 7 = 114, leaving 5 units at either end.
    for (int i = 0; i < 5; ++i) {
        p.drawRoundedRect(QRectF(51 + i * 14, 61, 7, 6), 1.5, 1.5);
        p.drawRoundedRect(QRectF(51 + i * 14, 103, 7, 6), 1.5, 1.5);
    }
    QPainterPath play;
    play.moveTo(74, 74);
    play.lineTo(94, 85);
    play.lineTo(74, 96);
    play.closeSubpath();
    p.setBrush(green);
    p.drawPath(play);
}

// A weight with a ring handle, marked MB.
void weightGlyph(QPainter& p) {
    p.setPen(glyphPen(7));
    p.setBrush(Qt::NoBrush);
    // With its 7-unit pen the ring reaches down to 39.5, just above the body's top edge at 40.
    p.drawEllipse(QRectF(64, 6, 32, 30));
    QPainterPath body;
    // The outline mirrors about x 80, the middle of the box: 46 and 114, 36 and 124, 18 and 142
    // each add up to 160. Moving one point means moving its partner, or the weight turns lopsided.
    body.moveTo(46, 40);
    body.lineTo(114, 40);
    body.quadTo(122, 40, 124, 48);
    body.lineTo(142, 124);
    body.quadTo(144, 134, 134, 134);
    body.lineTo(26, 134);
    body.quadTo(16, 134, 18, 124);
    body.lineTo(36, 48);
    body.quadTo(38, 40, 46, 40);
    QLinearGradient fill(0, 40, 0, 134);
    fill.setColorAt(0, glyph.lighter(112));
    fill.setColorAt(1, glyph.darker(112));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(body);
    QFont font("DejaVu Sans");
    font.setPixelSize(34);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(20, 62, 120, 60), Qt::AlignCenter, "MB");
    p.setPen(QPen(green, 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(52, 118), QPointF(108, 118));
}

// A framed picture, torn in two along a jagged crack.
void brokenPictureGlyph(QPainter& p) {
    // The crack runs from y 0 to 140 and so overshoots the photo, which spans 20 to 125, at both
    // ends; the clip made from it cuts the photo right through.
    QPainterPath crack;  // left of it is the left half
    crack.moveTo(86, 0);
    crack.lineTo(74, 40);
    crack.lineTo(92, 62);
    crack.lineTo(70, 92);
    crack.lineTo(86, 140);

    // Draws the whole picture, clipped to one side of the crack. Both halves share the same jagged
    // edge, so they match like torn paper.
    const auto half = [&](bool left, qreal dx, qreal angle) {
        QPainterPath clip = crack;
        // Leading the crack round by x -20 or 180, outside the 160-wide box, closes it into a
        // region that holds everything on that side.
        clip.lineTo(left ? -20 : 180, 140);
        clip.lineTo(left ? -20 : 180, 0);
        clip.closeSubpath();
        p.save();
        // Painter transforms act on a point in reverse order of the calls: (80, 70) is moved to
        // the origin, the half is turned there, then put back with dx added. Without the last
        // translate it would swing about the box's corner.
        p.translate(80 + dx, 70);
        p.rotate(angle);
        p.translate(-80, -70);
        // Set after the transform, so the clip moves and turns together with the picture it cuts.
        p.setClipPath(clip);
        const QRectF photo(10, 20, 140, 105);
        p.setPen(glyphPen());
        p.setBrush(Qt::white);
        p.drawRoundedRect(photo, 6, 6);
        p.setPen(Qt::NoPen);
        p.setBrush(green);
        p.drawEllipse(QRectF(108, 36, 22, 22));  // sun
        QPainterPath hills;
        hills.moveTo(14, 118);
        hills.lineTo(56, 62);
        hills.lineTo(84, 96);
        hills.lineTo(104, 76);
        hills.lineTo(146, 118);
        hills.closeSubpath();
        p.setBrush(glyph);
        p.drawPath(hills);
        // Drops this half's clip and transform; otherwise the second half would be shifted and
        // turned on top of the first.
        p.restore();
    };
    // Positive angles turn clockwise, so the left half leans left and the right half leans right:
    // the gap is about 14 units at mid-height and widens towards the top.
    half(true, -7, -4);
    half(false, 7, 4);
}

// --- Application icon (256 x 256) -----------------------------------------------------

QImage appIcon() {
    QImage image = canvas(256, 256);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient tile(0, 16, 0, 240);
    tile.setColorAt(0, greenLight);
    tile.setColorAt(1, greenDark);
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(16, 16, 224, 224), 44, 44);

    // Memory card.
    QPainterPath card;
    // The path starts to the right of the cut corner and ends below it, at (60, 88), so
    // closeSubpath draws the diagonal itself.
    card.moveTo(96, 52);
    card.lineTo(184, 52);
    card.quadTo(196, 52, 196, 64);
    card.lineTo(196, 196);
    card.quadTo(196, 208, 184, 208);
    card.lineTo(72, 208);
    card.quadTo(60, 208, 60, 196);
    card.lineTo(60, 88);
    card.closeSubpath();
    p.setBrush(QColor(0, 0, 0, 45));
    // The shadow is the same outline 5 units lower and must come before the white card, which
    // covers all of it but the lower rim.
    p.drawPath(card.translated(0, 5));
    p.setBrush(Qt::white);
    p.drawPath(card);
    p.setBrush(QColor(214, 220, 206));
    // The contacts run from x 100 to 100 + 4 * 17 + 10 = 178, within the straight top edge from 96
    // to 184.
    for (int i = 0; i < 5; ++i) p.drawRoundedRect(QRectF(100 + i * 17, 62, 10, 26), 3, 3);

    // A picture on the card.
    const QRectF photo(80, 110, 96, 72);
    p.setBrush(QColor(236, 242, 228));
    p.drawRoundedRect(photo, 6, 6);
    p.setBrush(green);
    p.drawEllipse(QRectF(146, 118, 20, 20));
    QPainterPath hills;
    hills.moveTo(84, 178);
    hills.lineTo(112, 138);
    hills.lineTo(132, 162);
    hills.lineTo(146, 148);
    hills.lineTo(172, 178);
    hills.closeSubpath();
    p.setBrush(greenDark);
    p.drawPath(hills);

    // Recovery badge: a round arrow.
    const QPointF centre(190, 190);
    p.setBrush(QColor(0, 0, 0, 50));
    p.drawEllipse(centre + QPointF(0, 3), 36, 36);
    p.setBrush(Qt::white);
    p.drawEllipse(centre, 36, 36);
    p.setPen(QPen(greenDark, 8, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. This one starts
    // at 100 degrees, just left of the top, and ends at 370, that is 10, leaving a quarter open.
    // The head sits at the start, pointing into the gap.
    p.drawArc(QRectF(centre.x() - 20, centre.y() - 20, 40, 40), 100 * 16, 270 * 16);
    QPainterPath head;
    head.moveTo(centre + QPointF(-14, -30));
    head.lineTo(centre + QPointF(6, -20));
    head.lineTo(centre + QPointF(-12, -8));
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(greenDark);
    p.drawPath(head);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    // Needed before any text is drawn with a font. It also takes the options Qt knows, such as
    // -platform, out of argc and argv, so the count is checked after it.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_artwork <images folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // The chain stops at the first image that cannot be saved; those already written stay in the
    // folder.
    bool ok = save(tickBox(false), out, "left_panel_unchecked.png") &&
              save(tickBox(true), out, "left_panel_checked.png") &&
              save(cornerBlock(), out, "top_line_left_block.png") &&
              save(placeholder("No preview for this file type", documentGlyph), out, "CannotPreview1.tif") &&
              save(placeholder("Too large to preview", weightGlyph), out, "CannotPreview2.tif") &&
              save(placeholder("Cannot show this picture", brokenPictureGlyph), out, "CannotPreview3.tif") &&
              save(appIcon(), out, "kelvarion.png");
    return ok ? 0 : 1;
}
