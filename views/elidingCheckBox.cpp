/*
 * Works out the cut text afresh from the current text, font, style and width, and stores none of
 * it. followText() brings the tool tip in line at each resize and paint.
 */
#include "views/elidingCheckBox.h"

#include <QStyleOptionButton>
#include <QStylePainter>

elidingCheckBox::elidingCheckBox(QWidget* parent) : QCheckBox(parent) {
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
}

QString elidingCheckBox::shownText() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect room = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
    // A mnemonic's & takes no room.
    return fontMetrics().elidedText(text(), Qt::ElideRight, room.width(), Qt::TextShowMnemonic);
}

bool elidingCheckBox::elided() const { return shownText() != text(); }

QSize elidingCheckBox::minimumSizeHint() const {
    // The indicator and an ellipsis.
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = QStringLiteral("…");
    return style()->sizeFromContents(QStyle::CT_CheckBox, &option,
                                     option.fontMetrics.size(Qt::TextShowMnemonic, option.text), this);
}

void elidingCheckBox::followText() {
    // The text as read: a mnemonic's & left out, a doubled one made single.
    QString whole = text();
    // A doubled & is parked as \x01 so that removing the single ones spares it: "Save && &quit"
    // becomes "Save & quit".
    whole.replace(QStringLiteral("&&"), QStringLiteral("\x01"))
        .remove(QLatin1Char('&'))
        .replace(QLatin1Char('\x01'), QLatin1Char('&'));
    const QString tip = elided() ? whole : QString();
    // This also runs while painting, and setToolTip() sends an event even for an unchanged tip.
    if (toolTip() != tip) setToolTip(tip);
}

void elidingCheckBox::paintEvent(QPaintEvent*) {
    // Catches a new text or font that came without a resize.
    followText();
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Only the option's text is replaced, so the style draws the indicator and states as usual.
    option.text = shownText();
    painter.drawControl(QStyle::CE_CheckBox, option);
}

void elidingCheckBox::resizeEvent(QResizeEvent* event) {
    QCheckBox::resizeEvent(event);
    followText();
}
