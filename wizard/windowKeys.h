#pragma once
// The main window's keys beyond what its controls do themselves. Enter that the control in
// focus leaves unused (a check box, a pop-up, a text field) presses the push button in focus,
// or else the default button, as in a dialog; a list, a link or a picture that opens something
// on Enter keeps it. F10 opens the menu bar at its first menu.
#include <QObject>

class QMainWindow;
class QPushButton;

class windowKeys : public QObject {
    Q_OBJECT
public:
    // Watches window, whose child it becomes; defaultButton is one of its buttons.
    windowKeys(QMainWindow* window, QPushButton* defaultButton);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void openMenuBar();

    QMainWindow* window;
    QPushButton* defaultButton;
};
