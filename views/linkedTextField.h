#pragma once
// A label that acts as a web link: pointing-hand cursor over the whole field, and a
// click opens its address in the invoking user's browser. It takes the keyboard focus,
// shows it with a focus frame, and Enter or Space open it as a click does.
#include <QLabel>
#include <QString>

#include <functional>

class linkedTextField : public QLabel {
    Q_OBJECT
public:
    explicit linkedTextField(QWidget* parent = nullptr);

    // The field keeps its own copy.
    void _setURL(const QString& url);
    // A null string when no address is set.
    QString getURL() const;

    // What a click calls with the address; the page opener (pageOpener) unless replaced
    // (tests record instead of opening a browser). An empty function restores it. It says
    // whether a browser was started.
    using Opener = std::function<bool(const QString& address)>;
    static void setOpener(Opener opener);

signals:
    // No browser could be started for the address, or the opener ended in failure.
    void openFailed(const QString& address);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void openAddress();

    QString _url;
};
