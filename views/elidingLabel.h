#pragma once
// A label of plain text that never asks for more width than its layout gives it: where a
// line of its text is longer than its room, it shows the line cut with an ellipsis (at the
// end, or in the middle for paths, whose file name matters most) and holds the whole text in
// its tool tip (only then). Its preferred width is still the whole text's, so with room to
// spare the text is shown whole. For names, lists and paths that come from outside (a drive's
// name, the chosen types, a folder), which can be of any length and have no place to wrap.
#include <QLabel>

class elidingLabel : public QLabel {
    Q_OBJECT
public:
    explicit elidingLabel(QWidget* parent = nullptr);

    // Hides QLabel's: the tool tip follows the text. A text set through QLabel is taken at
    // the next resize or paint.
    void setText(const QString& text);
    // Whether the text shown is cut.
    bool elided() const;
    // Where a line too long is cut: Qt::ElideRight unless set.
    void setElideMode(Qt::TextElideMode mode);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The text as it fits the label's room now.
    QString shownText() const;
    void followText();

    Qt::TextElideMode cut = Qt::ElideRight;
};
