#pragma once
// The imaging page: the drive and the image being made, the map as a strip, the pass and the
// time left, and Stop. Its form is resources/ui/imagingPageView.ui; imagingJob fills it.
#include <QWidget>

#include <memory>

namespace Ui {
class imagingPageView;
}

class imagingPageView : public QWidget {
    Q_OBJECT
public:
    explicit imagingPageView(QWidget* parent = nullptr);
    ~imagingPageView() override;

    // The page's widgets, as the form names them.
    const Ui::imagingPageView& form() const { return *ui; }

private:
    std::unique_ptr<Ui::imagingPageView> ui;
};
