#pragma once
// The welcome page: what the program does, its picture and the link to the help page. Its
// form is resources/ui/welcomePageView.ui; the controller sets the picture and the link.
#include <QWidget>

#include <memory>

namespace Ui {
class welcomePageView;
}

class welcomePageView : public QWidget {
    Q_OBJECT
public:
    explicit welcomePageView(QWidget* parent = nullptr);
    ~welcomePageView() override;

    // The page's widgets, as the form names them.
    const Ui::welcomePageView& form() const { return *ui; }

private:
    std::unique_ptr<Ui::welcomePageView> ui;
};
