/*
 * Mouse presses and keys both end in openAddress(), which checks the stored address, encodes it
 * and hands it to the opener. The opener is shared by all fields of the process; while it is
 * empty, pageOpener takes the address. Either way a failure is reported through openFailed.
 */
#include "views/linkedTextField.h"

#include <QKeyEvent>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QUrl>

#include "views/pageOpener.h"

namespace {

// Empty: the page opener.
linkedTextField::Opener& currentOpener() {
    static linkedTextField::Opener opener;
    return opener;
}

}  // namespace

linkedTextField::linkedTextField(QWidget* parent) : QLabel(parent) {
    // A widget cursor covers the whole widget whatever its size.
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void linkedTextField::_setURL(const QString& url) { _url = url; }

QString linkedTextField::getURL() const { return _url; }

void linkedTextField::setOpener(Opener opener) { currentOpener() = std::move(opener); }

void linkedTextField::openAddress() {
    if (_url.isNull()) return;
    // Only a well-formed absolute address is handed on; anything else opens nothing.
    const QUrl url(_url, QUrl::StrictMode);
    // "example.org/page" parses as a relative address without a scheme, so it stops here.
    if (!url.isValid() || url.scheme().isEmpty()) return;
    const QString address = QString::fromUtf8(url.toEncoded());
    if (!currentOpener()) {
        // The callback keeps its own copy of the address, so a later _setURL() does not change
        // what it reports.
        pageOpener::open(address, this, [this, address] { emit openFailed(address); });
        return;
    }
    if (!currentOpener()(address)) emit openFailed(address);
}

void linkedTextField::mousePressEvent(QMouseEvent* event) {
    openAddress();
    QLabel::mousePressEvent(event);
}

void linkedTextField::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // A held key repeats, and would open the page again each time. The keypad's Enter carries
    // KeypadModifier, so that one modifier is let through; with Ctrl, Alt or Shift the key goes to
    // QLabel.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && !event->isAutoRepeat() &&
        !(event->modifiers() & ~Qt::KeypadModifier)) {
        openAddress();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void linkedTextField::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (!hasFocus()) return;
    // Around the text, not the whole row the layout gives the field.
    QStyleOptionFocusRect option;
    option.initFrom(this);
    const QRect text = fontMetrics().boundingRect(contentsRect(), static_cast<int>(alignment()), this->text());
    // Slightly wider than the text, but kept inside the widget, where painting is clipped.
    option.rect = text.adjusted(-2, -1, 2, 1).intersected(rect());
    option.backgroundColor = palette().color(backgroundRole());
    QStylePainter(this).drawPrimitive(QStyle::PE_FrameFocusRect, option);
}
