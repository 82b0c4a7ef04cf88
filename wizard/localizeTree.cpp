/*
 * Replaces the keys shown by a widget tree with their texts in place, so a second pass would look
 * up the texts already put there.
 */
#include "wizard/localizeTree.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QWidget>

#include "platform/localized.h"

namespace {

QString text(const QString& key) {
    if (key.isEmpty()) return key;
    return QString::fromStdString(platform::localized(key.toStdString()));
}

// The title is handled for every widget; of the class branches only the first match runs.
void localizeOne(QWidget* w) {
    if (!w->windowTitle().isEmpty()) w->setWindowTitle(text(w->windowTitle()));
    if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(text(label->text()));
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        button->setText(text(button->text()));
    else if (auto* field = qobject_cast<QLineEdit*>(w))
        field->setPlaceholderText(text(field->placeholderText()));
    else if (auto* menu = qobject_cast<QMenu*>(w))
        menu->setTitle(text(menu->title()));
    else if (auto* tabs = qobject_cast<QTabWidget*>(w))
        for (int i = 0; i < tabs->count(); ++i) tabs->setTabText(i, text(tabs->tabText(i)));
    // An action shared by several widgets is looked up once for each of them.
    for (QAction* action : w->actions()) action->setText(text(action->text()));
}

}  // namespace

void localizeTree(QWidget* root) {
    localizeOne(root);
    // findChildren descends through all levels but leaves out the root itself.
    for (QWidget* child : root->findChildren<QWidget*>()) localizeOne(child);
}
