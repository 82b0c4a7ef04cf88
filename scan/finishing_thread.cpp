/*
 * Hands carved files from the scan's thread to one worker through a bounded queue under one mutex,
 * and gives the emptied buffers back through spareStart().
 */
#include "scan/finishing_thread.h"

// worker is declared last, so the mutex, the conditions and the queue exist before run() starts.
finishingThread::finishingThread(std::function<void(const CarvedFile&)> finish)
    : finish(std::move(finish)), worker([this] { run(); }) {}

finishingThread::~finishingThread() { finishAll(); }

void finishingThread::queue(CarvedFile file) {
    std::unique_lock lock(mutex);
    room.wait(lock, [this] { return pending.size() < kMaxPending; });
    pending.push_back(std::move(file));
    if (pending.size() == kWakeBatch) work.notify_one();
}

std::vector<std::uint8_t> finishingThread::spareStart() {
    std::lock_guard lock(mutex);
    if (spares.empty()) return {};
    std::vector<std::uint8_t> spare = std::move(spares.back());
    spares.pop_back();
    return spare;
}

void finishingThread::finishAll() {
    {
        std::lock_guard lock(mutex);
        closing = true;
    }
    work.notify_one();
    if (worker.joinable()) worker.join();
}

void finishingThread::run() {
    std::unique_lock lock(mutex);
    while (true) {
        work.wait_for(lock, kLongestWait, [this] { return pending.size() >= kWakeBatch || closing; });
        while (!pending.empty()) {
            CarvedFile file = std::move(pending.front());
            pending.pop_front();
            room.notify_one();
            lock.unlock();
            // The lock is released while finish runs, so that queue() and spareStart() can take
            // the mutex meanwhile.
            finish(file);
            lock.lock();
            file.start.clear();
            spares.push_back(std::move(file.start));
        }
        // Tested only once the queue is drained, so files queued before finishAll() are still
        // finished.
        if (closing) return;
    }
}
