#pragma once
// The found-file finishing on a thread of its own: the scan queues each carved file as it
// closes it and reads on, while the files already cut are described.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "scan/found_file_finishing.h"

class finishingThread {
public:
    // At most this many files wait: memory stays flat however far the finishing falls behind.
    static constexpr std::size_t kMaxPending = 64;

    // finish runs on the thread, once per queued file, in the order of queueing.
    explicit finishingThread(std::function<void(CarvedFile&&)> finish);
    // Finishes what is queued first.
    ~finishingThread();
    finishingThread(const finishingThread&) = delete;
    finishingThread& operator=(const finishingThread&) = delete;

    // Queues a file; waits while kMaxPending files are waiting.
    void queue(CarvedFile file);
    // Returns once every queued file has been finished; the thread ends. Nothing may be
    // queued afterwards.
    void finishAll();

private:
    void run();

    std::function<void(CarvedFile&&)> finish;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<CarvedFile> pending;
    bool closing = false;
    std::thread worker;
};
