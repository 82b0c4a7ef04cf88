#pragma once
// The save and finish page: the transfer's progress, the folder that keeps what could not be
// moved, and the button that opens the destination. Its form is
// resources/ui/saveFinishPageView.ui; transferPage fills it.
#include <QWidget>

#include <memory>

namespace Ui {
class saveFinishPageView;
}

class saveFinishPageView : public QWidget {
    Q_OBJECT
public:
    explicit saveFinishPageView(QWidget* parent = nullptr);
    ~saveFinishPageView() override;

    // The page's widgets, as the form names them.
    const Ui::saveFinishPageView& form() const { return *ui; }

private:
    std::unique_ptr<Ui::saveFinishPageView> ui;
};
