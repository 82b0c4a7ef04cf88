#pragma once
// The box of Help > About Kelvarion: the program's name and version, what it does, its licence
// and its web site, with a button that opens the site.
#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

// Opens the box window-modal on parent without blocking; it deletes itself when closed.
// openSite runs when the user asks for the web site (the page opens in the user's browser).
QMessageBox* showAboutBox(QWidget* parent, const QString& version, const QString& site, std::function<void()> openSite);
