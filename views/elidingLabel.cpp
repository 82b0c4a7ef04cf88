/*
 * Derives the cut text from text(), font and width whenever it is needed, and stores only the cut
 * mode. followText() puts the outcome in the tool tip on a new text, mode, size, font or style,
 * and again at each paint for changes that bypassed these. Painting does not go through QLabel: it
 * draws the cut text itself.
 */
#include "views/elidingLabel.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

elidingLabel::elidingLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Shrinks below its text's width; grows to it where the layout has room.
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
}

void elidingLabel::setText(const QString& text) {
    // Must come first: followText() reads the text back through text().
    QLabel::setText(text);
    followText();
}

void elidingLabel::setElideMode(Qt::TextElideMode mode) {
    cut = mode;
    followText();
    update();
}

QString elidingLabel::shownText() const {
    const int room = contentsRect().width() - 2 * margin();
    // Each line is cut on its own, so one long line leaves the others whole; joined again, uncut
    // lines equal text(), which elided() relies on.
    QStringList lines = text().split(QLatin1Char('\n'));
    for (QString& line : lines) line = fontMetrics().elidedText(line, cut, room);
    return lines.join(QLatin1Char('\n'));
}

bool elidingLabel::elided() const { return shownText() != text(); }

QSize elidingLabel::minimumSizeHint() const {
    // Room for an ellipsis: the label's height is that of one line of its text.
    const QSize line = QLabel::minimumSizeHint();
    const QMargins around = contentsMargins();
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + around.left() + around.right() + 2 * margin(),
            line.height()};
}

void elidingLabel::followText() {
    const QString tip = elided() ? text() : QString();
    if (toolTip() != tip) setToolTip(tip);
}

void elidingLabel::paintEvent(QPaintEvent*) {
    followText();
    QPainter painter(this);
    const QRect room = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
    // The alignment carries no mnemonic flag, so an & in a name is drawn as it is.
    style()->drawItemText(&painter, room, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shownText(), foregroundRole());
}

void elidingLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    followText();
}

void elidingLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) followText();
}
