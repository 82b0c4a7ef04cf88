#pragma once
// Opens a web page in the invoking user's browser (platform::startInDesktop) and watches
// the opener for a while: xdg-open that is there but finds nothing to open the page with
// says so only by its exit status. The watch deletes itself at its end.
#include <QObject>
#include <QString>

#include <functional>

class QSocketNotifier;
class QTimer;

class pageOpener : public QObject {
    Q_OBJECT
public:
    // How long an opener's end is waited for: one that runs longer is a browser that stayed
    // in the foreground, and has opened the page.
    static constexpr int kWatchMs = 15000;

    // failed runs, on the main thread, when the opener could not be started (at once) or
    // ended in failure within kWatchMs (later). The watch is a child of context.
    static void open(const QString& address, QObject* context, std::function<void()> failed);

    ~pageOpener() override;

private:
    pageOpener(int endFd, QObject* context, std::function<void()> failed);
    void openerEnded();

    int endFd;
    std::function<void()> failed;
    QSocketNotifier* notifier;
    QTimer* limit;
};
