/*
 * Builds the check boxes of the file types dialog and decides whether the dialog may close.
 * prepareControls fills boxes, one vector per tab, and the other methods read or change the choice
 * through it, so it has to run before the first showing. A close lands in closeEvent, which asks
 * windowShouldClose: checked titles go to setTypes, while with none checked the modal state ends
 * and an alert opens. Esc first puts back the states that showFormatsDialog recorded, then takes
 * the same path.
 */
#include "catalogue/ui/fileTypesDialogDelegate.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>

#include <algorithm>

#include "catalogue/scan_type_set.h"
#include "ui_fileTypesDialog.h"

namespace {

constexpr int kFirstX = 32;
constexpr int kColumnStep = 132;
constexpr int kRowStep = 30;
constexpr int kTopGap = 30;  // from the page's top edge to the first row's bottom edge
// A column is used while its x plus this stays within the page's width: at 500 wide, x = 428 fits
// (478) and 560 does not (610), which gives four columns.
constexpr int kRowEndSlack = 50;

bool checkedByDefault(const std::string& extension) {
    return std::find(kDefaultTypeNames.begin(), kDefaultTypeNames.end(), extension) != kDefaultTypeNames.end();
}

// The dialog window asks the delegate before it closes, whichever way it is closed. Esc
// (reject) cancels: the choice goes back to what it was when the dialog opened first.
class typesDialogWindow : public QDialog {
public:
    typesDialogWindow(QWidget* parent, std::function<bool()> shouldClose, std::function<void()> cancel)
        : QDialog(parent), shouldClose(std::move(shouldClose)), cancel(std::move(cancel)) {}

protected:
    // QDialog's own handler calls reject, and reject here calls close, so passing the event on to
    // the base class would lead back into this handler.
    void closeEvent(QCloseEvent* event) override {
        if (shouldClose())
            event->accept();
        else
            event->ignore();
    }
    void reject() override {
        // Has to come before close, since closeEvent hands over whatever the boxes hold at that
        // moment.
        cancel();
        close();
    }

private:
    std::function<bool()> shouldClose;
    std::function<void()> cancel;
};

// prepareControls and frameOf both flip y with this height; they must get the same value, or a box
// would not convert back to the frame it was built from.
QSize pageSize(const QWidget* page) { return page->minimumSize().isEmpty() ? page->size() : page->minimumSize(); }

}  // namespace

fileTypesDialogDelegate::fileTypesDialogDelegate(QWidget* mainWindow,
                                                 std::function<void(const std::vector<std::string>&)> setTypes,
                                                 QObject* parent)
    : QObject(parent), mainWindow(mainWindow), setTypes(std::move(setTypes)), ui(new Ui::fileTypesDialog) {
    // Both callbacks capture this, so the dialog must not outlive the delegate; the destructor
    // sees to that.
    dialog = new typesDialogWindow(
        mainWindow, [this] { return windowShouldClose(); }, [this] { restoreOpeningChoice(); });
    ui->setupUi(dialog);
    dialog->setWindowModality(Qt::ApplicationModal);
    boxes.resize(ui->tabs->count());
    connect(ui->checkAllBtn, &QPushButton::clicked, this, &fileTypesDialogDelegate::checkAll);
    connect(ui->unCheckAllBtn, &QPushButton::clicked, this, &fileTypesDialogDelegate::unCheckAll);
    connect(ui->closeTypesBtn, &QPushButton::clicked, dialog, &QDialog::close);
}

// The main window may already have deleted the dialog as its child; the QPointer is then null and
// the delete does nothing.
fileTypesDialogDelegate::~fileTypesDialogDelegate() { delete dialog.data(); }

QTabWidget* fileTypesDialogDelegate::tabs() const { return ui->tabs; }

void fileTypesDialogDelegate::prepareControls(QDialog* /*window*/, const FormatList& forFormats) {
    QTabWidget* pages = ui->tabs;
    for (int p = 0; p < pages->count(); ++p) {
        for (QCheckBox* old : pages->widget(p)->findChildren<QCheckBox*>(Qt::FindDirectChildrenOnly)) delete old;
        boxes[p].clear();
    }
    std::vector<std::string> seen;
    int row = 0;  // bottom edge of the current row; shared by all pages
    for (const FormatRecord& record : forFormats) {
        const std::string& extension = record.extension;
        if (std::find(seen.begin(), seen.end(), extension) != seen.end()) continue;
        // Noted before the page is checked, so the first record of an extension alone settles
        // where its box goes.
        seen.push_back(extension);
        // Categories count from 1 and pages from 0; a category without a page gets no box.
        const int page = record.category - 1;
        if (page < 0 || page >= pages->count()) continue;
        QWidget* pageView = pages->widget(page);
        const QSize size = pageSize(pageView);
        CheckBoxFrame frame;
        if (boxes[page].empty()) {
            frame.x = kFirstX;
            // On a page 300 high the first row's bottom edge lies at 270, so a box 22 high gets
            // the widget top 300 - 270 - 22 = 8. The row below lies at 240, with the top at 38.
            frame.y = row = size.height() - kTopGap;
        } else {
            frame.x = frameOf(boxes[page].back()).x + kColumnStep;
            if (frame.x + kRowEndSlack > size.width()) {
                row -= kRowStep;
                frame.x = kFirstX;
            }
            frame.y = row;
        }
        auto* box = new QCheckBox(QString::fromStdString(extension), pageView);
        // Lower-left page coordinates to the widget's top-left ones.
        box->setGeometry(frame.x, size.height() - frame.y - frame.height, frame.width, frame.height);
        box->setChecked(checkedByDefault(extension));
        // A child added to a parent that is already visible stays hidden until it is shown itself.
        box->show();
        boxes[page].push_back(box);
    }
}

CheckBoxFrame fileTypesDialogDelegate::frameOf(const QCheckBox* box) const {
    const QSize size = pageSize(box->parentWidget());
    const QRect g = box->geometry();
    return {g.x(), size.height() - g.y() - g.height(), g.width(), g.height()};
}

void fileTypesDialogDelegate::showFormatsDialog(QPoint origin) {
    // Qt takes a new modality only when the window is shown again.
    if (dialog->windowModality() != Qt::ApplicationModal) {
        dialog->hide();
        dialog->setWindowModality(Qt::ApplicationModal);
    }
    // If the dialog is still visible here, the earlier record stands, so that raising it again
    // does not turn half-made changes into the choice Esc returns to. A deleted box is recorded as
    // false to keep the positions aligned.
    if (!dialog->isVisible()) {
        openingChoice.clear();
        for (const auto& page : boxes)
            for (QCheckBox* box : page) openingChoice.push_back(box && box->isChecked());
    }
    dialog->adjustSize();
    dialog->move(origin);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void fileTypesDialogDelegate::setPageStates(int page, bool checked) {
    if (page < 0 || page >= static_cast<int>(boxes.size())) return;
    for (QCheckBox* box : boxes[page])
        if (box) box->setChecked(checked);
}

void fileTypesDialogDelegate::restoreOpeningChoice() {
    std::size_t i = 0;
    for (const auto& page : boxes)
        for (QCheckBox* box : page) {
            if (i >= openingChoice.size()) return;  // boxes built since the dialog opened
            if (box) box->setChecked(openingChoice[i]);
            // Counted for a deleted box too, because it also took a place in openingChoice.
            ++i;
        }
}

void fileTypesDialogDelegate::checkAll() { setPageStates(ui->tabs->currentIndex(), true); }

void fileTypesDialogDelegate::unCheckAll() { setPageStates(ui->tabs->currentIndex(), false); }

bool fileTypesDialogDelegate::windowShouldClose() {
    if (!dialog->isVisible()) return true;
    std::vector<std::string> titles;
    for (const auto& page : boxes)
        for (QCheckBox* box : page)
            if (box && box->isChecked()) titles.push_back(box->text().toStdString());
    if (!titles.empty()) {
        setTypes(titles);
        return true;
    }
    // Comes before the alert because it hides and shows the dialog that the alert belongs to.
    endModalRun();
    doAlert(QString::fromLatin1(kNoTypeCheckedMessage));
    return false;
}

void fileTypesDialogDelegate::dismiss() {
    if (sheet) sheet->hide();
    // hide, not close: a close asks windowShouldClose.
    dialog->hide();
}

// A refused close ends the modal run all the same: the dialog stays open, but the main
// window takes input again (with an empty database no box could ever be checked).
void fileTypesDialogDelegate::endModalRun() {
    if (dialog->windowModality() == Qt::NonModal) return;
    // Read before hiding and set again before showing, so that the dialog reappears where the user
    // left it.
    const QPoint position = dialog->pos();
    dialog->hide();
    dialog->setWindowModality(Qt::NonModal);
    dialog->move(position);
    dialog->show();
}

void fileTypesDialogDelegate::doAlert(const QString& message) {
    if (sheet) return;  // the refusal is already shown
    auto* box = new QMessageBox(dialog);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(dialog->windowTitle());
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    box->setStandardButtons(QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Closing the alert deletes it and so clears this QPointer, which lets the next refusal show a
    // new one.
    sheet = box;
    box->setWindowModality(Qt::WindowModal);
    // Returns at once, so the refused close is finished while the alert is still up.
    box->open();
}
