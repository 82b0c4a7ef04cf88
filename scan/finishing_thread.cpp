#include "scan/finishing_thread.h"

finishingThread::finishingThread(std::function<void(CarvedFile&&)> finish)
    : finish(std::move(finish)), worker([this] { run(); }) {}

finishingThread::~finishingThread() { finishAll(); }

void finishingThread::queue(CarvedFile file) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return pending.size() < kMaxPending; });
    pending.push_back(std::move(file));
    changed.notify_all();
}

void finishingThread::finishAll() {
    {
        std::lock_guard lock(mutex);
        closing = true;
    }
    changed.notify_all();
    if (worker.joinable()) worker.join();
}

void finishingThread::run() {
    std::unique_lock lock(mutex);
    while (true) {
        changed.wait(lock, [this] { return !pending.empty() || closing; });
        if (pending.empty()) return;  // closing, and nothing left
        CarvedFile file = std::move(pending.front());
        pending.pop_front();
        changed.notify_all();  // room for the scan
        lock.unlock();
        finish(std::move(file));
        lock.lock();
    }
}
