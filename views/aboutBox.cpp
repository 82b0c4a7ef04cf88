#include "views/aboutBox.h"

#include <QMessageBox>
#include <QPushButton>

#include "platform/localized.h"

namespace {

QString text(const char* key) { return QString::fromStdString(platform::localized(key)); }

}  // namespace

QMessageBox* showAboutBox(QWidget* parent, const QString& version, const QString& site,
                          std::function<void()> openSite) {
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(text("about_menu"));
    box->setWindowModality(Qt::WindowModal);
    if (parent) box->setIconPixmap(parent->windowIcon().pixmap(64, 64));
    // Plain text: the site comes from a setting, and a link here would open as root.
    box->setTextFormat(Qt::PlainText);
    box->setText(text("app_name") + " " + version + "\n\n" + text("about_text") + "\n\n" + text("about_licence") +
                 "\n\n" + site);
    QPushButton* visit = box->addButton(text("about_visit"), QMessageBox::ActionRole);
    box->addButton(QMessageBox::Close);
    box->setDefaultButton(QMessageBox::Close);
    // An action button would close the box too: it stays, as the site opens beside it.
    visit->disconnect();
    QObject::connect(visit, &QPushButton::clicked, box, [openSite = std::move(openSite)] {
        if (openSite) openSite();
    });
    box->open();
    return box;
}
