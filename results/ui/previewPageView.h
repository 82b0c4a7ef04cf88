#pragma once
// The preview page: the page menu and its buttons, six picture slots with the check boxes of
// their files, the selection buttons and the counters. Its form is
// resources/ui/previewPageView.ui; previewPages fills the slots, fileSelection the boxes and
// the counters.
#include <QWidget>

#include <memory>
#include <vector>

class QCheckBox;
class flowLayout;
class myImageView;
namespace Ui {
class previewPageView;
}

class previewPageView : public QWidget {
    Q_OBJECT
public:
    explicit previewPageView(QWidget* parent = nullptr);
    ~previewPageView() override;

    // The page's widgets, as the form names them.
    const Ui::previewPageView& form() const { return *ui; }
    // The picture slots and their check boxes, in the order of their tags (results/preview_page.h).
    std::vector<myImageView*> pictureSlots() const;
    std::vector<QCheckBox*> checkBoxes() const;
    // Puts a control on the selection row, right after the chosen-file count (the page takes it).
    void placeBesideChosenCount(QWidget* control);

private:
    std::unique_ptr<Ui::previewPageView> ui;
    flowLayout* selection = nullptr;
};
