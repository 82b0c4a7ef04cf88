#pragma once
// The scan options page: the drive list with its buttons, the file types, the destination
// folder and the offer to image the drive first. Its form is
// resources/ui/scanOptionsPageView.ui; the drive pop-up, the file types dialog, the transfer
// and the imaging job work on its widgets, which the controller hands them.
#include <QWidget>

#include <memory>

namespace Ui {
class scanOptionsPageView;
}

class scanOptionsPageView : public QWidget {
    Q_OBJECT
public:
    explicit scanOptionsPageView(QWidget* parent = nullptr);
    ~scanOptionsPageView() override;

    // The page's widgets, as the form names them.
    const Ui::scanOptionsPageView& form() const { return *ui; }

private:
    std::unique_ptr<Ui::scanOptionsPageView> ui;
};
