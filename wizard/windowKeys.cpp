#include "wizard/windowKeys.h"

#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>

windowKeys::windowKeys(QMainWindow* window, QPushButton* defaultButton)
    : QObject(window), window(window), defaultButton(defaultButton) {
    window->installEventFilter(this);
    connect(new QShortcut(QKeySequence(Qt::Key_F10), window), &QShortcut::activated, this, &windowKeys::openMenuBar);
}

void windowKeys::openMenuBar() {
    QMenuBar* bar = window->menuBar();
    for (QAction* menu : bar->actions())
        if (menu->isVisible() && menu->isEnabled()) {
            bar->setActiveAction(menu);
            return;
        }
}

bool windowKeys::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window || event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || (key->modifiers() & ~Qt::KeypadModifier))
        return false;
    // The press reaches the window only when the control in focus and its parents let it go.
    // Held down, Enter would race through the pages: only its first press counts.
    if (key->isAutoRepeat()) return true;
    const auto usable = [](const QPushButton* button) { return button && button->isEnabled() && button->isVisible(); };
    QPushButton* button = qobject_cast<QPushButton*>(window->focusWidget());
    if (!usable(button)) button = defaultButton;
    if (!usable(button)) return false;
    button->click();
    return true;
}
