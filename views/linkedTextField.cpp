#include "views/linkedTextField.h"

#include "platform/desktop_open.h"

#include <QUrl>

namespace {

void openInBrowser(const QString& address) { platform::openInDesktop(address.toStdString()); }

linkedTextField::Opener& currentOpener() {
    static linkedTextField::Opener opener = openInBrowser;
    return opener;
}

}  // namespace

linkedTextField::linkedTextField(QWidget* parent) : QLabel(parent) {
    // A widget cursor covers the whole widget whatever its size.
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void linkedTextField::_setURL(const QString& url) { _url = url; }

QString linkedTextField::getURL() const { return _url; }

void linkedTextField::setOpener(Opener opener) { currentOpener() = opener ? std::move(opener) : Opener(openInBrowser); }

void linkedTextField::mousePressEvent(QMouseEvent* event) {
    if (!_url.isNull()) {
        // Only a well-formed absolute address is handed on; anything else opens nothing.
        const QUrl url(_url, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty()) currentOpener()(QString::fromUtf8(url.toEncoded()));
    }
    QLabel::mousePressEvent(event);
}
