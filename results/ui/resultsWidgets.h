#pragma once
// The widgets of the main window that the transfer uses, and the helpers of the preview
// page's tagged slots. The widgets belong to the window's layout; the results classes only
// point at them.
#include <cstddef>
#include <optional>

#include "platform/alert_types.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QWidget;
class previewPageView;
class saveFinishPageView;

struct ResultsWidgets {
    previewPageView* previewPage = nullptr;  // where the files to keep are chosen
    saveFinishPageView* saveFinishPage = nullptr;
    QLineEdit* destFolderField = nullptr;
    QPushButton* backButton = nullptr;
    QPushButton* nextButton = nullptr;
    QWidget* mainWindow = nullptr;  // sheets are window-modal to it
};

// The child of box whose dynamic property "tag" is tag, or nullptr.
QWidget* viewWithTag(QWidget* box, int tag);

// The list index of the record that a preview check box stands for, kept on the box as it
// is filled; a box that stands for none has no record.
void setBoxRecord(QWidget* box, std::optional<std::size_t> record);
std::optional<std::size_t> boxRecord(const QWidget* box);

// The tag of the item chosen in the page menu; -1 for the prompt or when none is chosen.
int chosenPageTag(const QComboBox* menu);
