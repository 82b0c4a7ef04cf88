#pragma once
// The ends of the window program that do not come through Quit. SIGTERM, SIGHUP and SIGINT
// are taken into the event loop: their handler only writes the signal's number into a pipe,
// whose reading end a socket notifier watches, and signalled() is emitted on the main
// thread, where the program can end as Quit ends it. A SIGHUP or SIGINT that was ignored
// when the program started (nohup, a background job) stays ignored. SIGXFSZ is ignored, so
// that a write past a file-size limit (ulimit -f) fails with EFBIG and the carved file is
// cut there, instead of the program being killed.
//
// Qt's X11 connection calls exit() when the X server goes away (a lost session, a killed
// server): exec() then never returns. The clean-up set here runs from an exit handler in that
// case, and only then: once the event loop has ended the ordinary way (aboutToQuit), or the
// watch is gone, the handler does nothing.
//
// One watch at a time, on the main thread. Signals that arrive before the event loop runs
// wait in the pipe.
#include <QObject>

#include <functional>

class QSocketNotifier;

class terminationWatch : public QObject {
    Q_OBJECT
public:
    explicit terminationWatch(QObject* parent = nullptr);
    // Gives the signals their dispositions back and disarms the exit handler.
    ~terminationWatch() override;
    // What an exit() that bypasses the event loop's end runs first.
    void setExitCleanUp(std::function<void()> cleanUp);
    terminationWatch(const terminationWatch&) = delete;
    terminationWatch& operator=(const terminationWatch&) = delete;

signals:
    // A SIGTERM, SIGHUP or SIGINT arrived.
    void signalled(int number);

private:
    void readSignals();

    QSocketNotifier* notifier = nullptr;
};
