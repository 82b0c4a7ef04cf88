/*
 * Starts the desktop's opener for an address and leaves a self-deleting watch on its descriptor.
 * The notifier or the timer ends the watch, and only the notifier's path can report a failure.
 */
#include "views/pageOpener.h"

#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include "platform/desktop_open.h"

void pageOpener::open(const QString& address, QObject* context, std::function<void()> failed) {
    const int endFd = platform::startInDesktop(address.toStdString());
    if (endFd < 0) {
        failed();
        return;
    }
    new pageOpener(endFd, context, std::move(failed));
}

pageOpener::pageOpener(int endFd, QObject* context, std::function<void()> failed)
    : QObject(context), endFd(endFd), failed(std::move(failed)) {
    notifier = new QSocketNotifier(endFd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &pageOpener::openerEnded);
    limit = new QTimer(this);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, this, &QObject::deleteLater);
    limit->start(kWatchMs);
}

pageOpener::~pageOpener() {
    // The notifier, a child, outlives this body, so it must stop watching before its descriptor is
    // closed.
    notifier->setEnabled(false);
    close(endFd);
}

void pageOpener::openerEnded() {
    notifier->setEnabled(false);
    limit->stop();
    // Deletion waits for the event loop, so endFd and failed are still usable below.
    deleteLater();
    if (platform::desktopOpenerFailed(endFd)) failed();
}
