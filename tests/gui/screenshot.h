#pragma once
// Pictures of the window for a reader of the tests: under Xvfb with QT_QPA_PLATFORM=xcb and
// KELVARION_SCREENSHOTS naming a folder (the README's command), a test keeps what it shows.
#include <QCoreApplication>
#include <QString>
#include <QWidget>

// The folder the pictures go to; empty when none are wanted.
inline QString screenshotFolder() { return qEnvironmentVariable("KELVARION_SCREENSHOTS"); }

// Keeps a picture of shown as NAME.png in the screenshot folder, if there is one.
inline void snapshot(QWidget* shown, const QString& name) {
    const QString folder = screenshotFolder();
    if (folder.isEmpty()) return;
    QCoreApplication::processEvents();
    shown->grab().save(folder + "/" + name + ".png");
}
