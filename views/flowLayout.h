#pragma once
// A row of widgets that wraps like text: the widgets sit side by side at their preferred
// widths, in order, and those that do not fit the line go on to the next. A widget that
// expands sideways takes what its line has left. A widget wider than the whole line gets the
// line's width. A row of buttons in it never makes a page wider than the window.
#include <QLayout>
#include <QList>

class flowLayout : public QLayout {
public:
    explicit flowLayout(QWidget* parent = nullptr, int horizontalSpacing = 8, int verticalSpacing = 6);
    ~flowLayout() override;

    // Puts widget at index among the items (at the end where index is out of range).
    void insertWidget(int index, QWidget* widget);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items in rect, or only measures when place is false; the height used.
    int arrange(const QRect& rect, bool place) const;

    QList<QLayoutItem*> items;
    int across;
    int down;
};
