#pragma once
// Draws one picture centred in the view: fitted (mode 0, the default), stretched to the
// view (1), fitted but never larger than its own size in the screen's pixels
// (kFitWithin), or at its natural size (any other mode). After every drawing of a picture it
// emits imageRedraw through imageRedrawCenter, so a page can tell when its slots are drawn.
// A double click on it, or Enter or Space while it has the keyboard focus (a view given a
// focus policy shows the focus with a frame), is told with opened.
#include <QImage>
#include <QWidget>

#include <cstdint>

class myImageView : public QWidget {
    Q_OBJECT
public:
    static constexpr std::uint64_t kFitWithin = 3;

    explicit myImageView(QWidget* parent = nullptr);

    // A null image clears the view. The stored image is never changed.
    void setImage(const QImage& image);
    QImage image() const;
    void setImageScaling(std::uint64_t scaling);
    std::uint64_t imageScaling() const;

signals:
    void opened();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QImage _image;
    std::uint64_t _scaling = 0;
    // The last scaled copy: repeated drawings at one size scale the picture once.
    QImage scaledCopy;
};
