#pragma once
// One step of the wizard's column of steps: a tick box and the step's name. The state
// tells whether the step is ahead (0), the current one (1, bold) or done (2, ticked).
#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>

class stepView : public QWidget {
    Q_OBJECT
public:
    explicit stepView(QWidget* parent = nullptr);

    // Takes effect at the next redraw.
    void setText(const QString& text);
    QString getText() const;
    // Redraws the view.
    void setPassed(int passed);
    int getPassed() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage unchecked;
    QImage checked;
    int passed = 0;
    QString text = QStringLiteral("untitled");
    QFont font;      // system font, 10 points, drawn grey
    QFont fontBold;  // bold system font, 10 points, drawn black
};
