#pragma once
// A check box whose text is cut with an ellipsis where its layout gives it less room than the
// text needs, the whole text then in its tool tip: a long option never widens its page. With
// room to spare it is an ordinary check box.
#include <QCheckBox>

class elidingCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit elidingCheckBox(QWidget* parent = nullptr);

    // Whether the text shown is cut.
    bool elided() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The text as it fits the box's room now.
    QString shownText() const;
    void followText();
};
