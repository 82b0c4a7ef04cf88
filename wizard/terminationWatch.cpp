#include "wizard/terminationWatch.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};

int signalPipe[2] = {-1, -1};
struct sigaction previous[sizeof kEndSignals / sizeof kEndSignals[0]];
bool handled[sizeof kEndSignals / sizeof kEndSignals[0]];
struct sigaction previousFileSize;

// Set while the watch lives; the exit handler runs it once at most.
std::function<void()> exitCleanUp;
bool exitHandlerRegistered = false;

extern "C" void noteSignal(int number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds a signal that will end the program.
    [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
    errno = saved;
}

extern "C" void runExitCleanUp() {
    std::function<void()> cleanUp = std::exchange(exitCleanUp, nullptr);
    if (cleanUp) cleanUp();
}

}  // namespace

terminationWatch::terminationWatch(QObject* parent) : QObject(parent) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &previousFileSize);

    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &terminationWatch::readSignals);
        struct sigaction note {};
        note.sa_handler = noteSignal;
        sigemptyset(&note.sa_mask);
        // Restarted, so that a read of the card that a signal meets is never taken for a read error.
        note.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < std::size(kEndSignals); ++i) {
            sigaction(kEndSignals[i], nullptr, &previous[i]);
            handled[i] = kEndSignals[i] == SIGTERM || previous[i].sa_handler != SIG_IGN;
            if (handled[i]) sigaction(kEndSignals[i], &note, nullptr);
        }
    }

    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [] { exitCleanUp = nullptr; });
}

void terminationWatch::setExitCleanUp(std::function<void()> cleanUp) {
    exitCleanUp = std::move(cleanUp);
    // Registered once the clean-up's objects exist: exit handlers run in the reverse order of
    // their registration, so this one runs before the destructors of what was made before it.
    if (!exitHandlerRegistered) exitHandlerRegistered = std::atexit(runExitCleanUp) == 0;
}

terminationWatch::~terminationWatch() {
    exitCleanUp = nullptr;
    if (notifier) {
        for (std::size_t i = 0; i < std::size(kEndSignals); ++i)
            if (handled[i]) sigaction(kEndSignals[i], &previous[i], nullptr);
        delete notifier;
        close(signalPipe[0]);
        close(signalPipe[1]);
        signalPipe[0] = signalPipe[1] = -1;
    }
    sigaction(SIGXFSZ, &previousFileSize, nullptr);
}

void terminationWatch::readSignals() {
    unsigned char byte = 0;
    while (read(signalPipe[0], &byte, 1) == 1) emit signalled(byte);
}
