#pragma once
// The file types dialog: one page per category of the signature database, one check box
// per extension, and the rule that it closes only with at least one type checked.
#include <QDialog>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/format_record.h"

#include <QCheckBox>
#include <QMessageBox>
class QTabWidget;
namespace Ui {
class fileTypesDialog;
}

// The fixed English refusal of a close without any checked type.
inline constexpr const char* kNoTypeCheckedMessage =
    "Please select at least one type. e.g. Photos, Video or Audio Clips.";

// Check box geometry, in the page's coordinates with the origin at its lower left.
struct CheckBoxFrame {
    int x = 0;
    int y = 0;
    int width = 100;
    int height = 22;
};

class fileTypesDialogDelegate : public QObject {
    Q_OBJECT
public:
    // setTypes receives the checked extensions when the dialog closes with some checked.
    fileTypesDialogDelegate(QWidget* mainWindow, std::function<void(const std::vector<std::string>&)> setTypes,
                            QObject* parent = nullptr);
    ~fileTypesDialogDelegate() override;

    // Removes every check box and builds one per extension of forFormats, on the page of
    // the record's category, with JPG, TIF, AVI and MOV checked. window is not used.
    void prepareControls(QDialog* window, const FormatList& forFormats);
    // Moves the dialog's top left corner to origin (screen coordinates) and shows it
    // application-modal, without blocking. A refused close ends the modal state; the
    // next showing starts it again.
    void showFormatsDialog(QPoint origin);
    // Check or uncheck every box of the page shown.
    void checkAll();
    void unCheckAll();
    // Esc: the boxes as they were when the dialog was shown (the close then commits them).
    void restoreOpeningChoice();
    // Asked when the dialog is about to close; true lets it close.
    bool windowShouldClose();
    // Closes the dialog and its refusal whatever the boxes hold, without handing them over:
    // the program is ending.
    void dismiss();
    void doAlert(const QString& message);

    QDialog* typesWindow() const { return dialog; }
    QTabWidget* tabs() const;
    // The boxes of a page in the order they were added.
    const std::vector<QPointer<QCheckBox>>& checkBoxes(int page) const { return boxes.at(page); }
    // Where a box lies, converted back to the page's lower-left coordinates.
    CheckBoxFrame frameOf(const QCheckBox* box) const;
    // The refusal sheet now shown, or nullptr.
    QMessageBox* currentAlert() const { return sheet; }

private:
    void setPageStates(int page, bool checked);
    void endModalRun();

    QWidget* mainWindow;
    std::function<void(const std::vector<std::string>&)> setTypes;
    std::unique_ptr<Ui::fileTypesDialog> ui;
    QPointer<QDialog> dialog;                             // a child of the main window; deleted with the delegate
    std::vector<std::vector<QPointer<QCheckBox>>> boxes;  // per page
    QPointer<QMessageBox> sheet;
    std::vector<bool> openingChoice;  // every box's state when the dialog was shown, page by page
};
