#pragma once
// The process-wide "imageRedraw" notification: any view that has just drawn a picture
// emits it here, and whoever wants to count drawings connects to it, whatever the sender.
#include <QObject>

class imageRedrawCenter : public QObject {
    Q_OBJECT
public:
    static imageRedrawCenter* instance();

signals:
    void imageRedraw(QObject* sender);

private:
    imageRedrawCenter() = default;
};
