#pragma once
// The scan page: the drive and the scan's progress, Pause and Stop, and the table of the
// files found with its filter. Its form is resources/ui/scanPageView.ui; scanJob fills the
// progress, the results room the table.
#include <QWidget>

#include <memory>

namespace Ui {
class scanPageView;
}

class scanPageView : public QWidget {
    Q_OBJECT
public:
    explicit scanPageView(QWidget* parent = nullptr);
    ~scanPageView() override;

    // The page's widgets, as the form names them.
    const Ui::scanPageView& form() const { return *ui; }

private:
    std::unique_ptr<Ui::scanPageView> ui;
};
