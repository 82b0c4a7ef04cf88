#include "scan/finishing_threads.h"

#include <algorithm>

int defaultFinishingThreads() { return std::thread::hardware_concurrency() >= 4 ? 2 : 1; }

finishingThreads::finishingThreads(int threads, std::function<FoundFileRecord(const CarvedFile&)> describe,
                                   std::function<void(const FoundFileRecord&)> deliver)
    : describe(std::move(describe)), deliver(std::move(deliver)) {
    for (int i = 0; i < std::max(threads, 1); ++i) this->threads.emplace_back([this] { run(); });
}

finishingThreads::~finishingThreads() { finishAll(); }

void finishingThreads::queue(CarvedFile file) {
    std::unique_lock lock(mutex);
    room.wait(lock, [this] { return jobs.size() < kMaxPending; });
    jobs.push_back(job{std::move(file), std::nullopt});
    if (jobs.size() - taken >= kWakeBatch) work.notify_one();
}

std::vector<std::uint8_t> finishingThreads::spareStart() {
    std::lock_guard lock(mutex);
    if (spares.empty()) return {};
    std::vector<std::uint8_t> spare = std::move(spares.back());
    spares.pop_back();
    return spare;
}

void finishingThreads::finishAll() {
    {
        std::lock_guard lock(mutex);
        closing = true;
    }
    work.notify_all();
    for (std::thread& thread : threads) thread.join();
    threads.clear();
}

void finishingThreads::run() {
    std::unique_lock lock(mutex);
    while (true) {
        work.wait_for(lock, kLongestWait, [this] { return jobs.size() - taken >= kWakeBatch || closing; });
        while (taken < jobs.size()) {
            // The deque keeps this element in place while others are added and delivered: it
            // cannot be delivered before it has its record.
            job& mine = jobs[taken++];
            if (jobs.size() - taken >= kWakeBatch) work.notify_one();  // a thread asleep takes some too
            lock.unlock();
            FoundFileRecord record = describe(mine.file);
            lock.lock();
            mine.record = std::move(record);
            deliverReady(lock);
        }
        if (closing) return;
    }
}

// Hands over the described files at the head of the queue, in order. Only one thread does so at
// a time: one that finds another at it leaves its record to that one, which looks at the head
// again after every record.
void finishingThreads::deliverReady(std::unique_lock<std::mutex>& lock) {
    if (delivering) return;
    delivering = true;
    while (!jobs.empty() && jobs.front().record) {
        job ready = std::move(jobs.front());
        jobs.pop_front();
        --taken;
        room.notify_one();
        lock.unlock();
        deliver(*ready.record);
        lock.lock();
        ready.file.start.clear();
        spares.push_back(std::move(ready.file.start));
    }
    delivering = false;
}
