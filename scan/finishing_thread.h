#pragma once
// The found-file finishing on a thread of its own: the scan queues each carved file as it
// closes it and reads on, while the files already cut are described.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "scan/found_file_finishing.h"

class finishingThread {
public:
    // At most this many files wait: memory stays flat however far the finishing falls behind.
    static constexpr std::size_t kMaxPending = 32;
    // The thread is woken once this many files wait, not for each one (a wake-up costs the
    // scan about as much as creating a file), and else looks at the queue this often.
    static constexpr std::size_t kWakeBatch = 8;
    static constexpr std::chrono::milliseconds kLongestWait{100};

    // finish runs on the thread, once per queued file, in the order of queueing.
    explicit finishingThread(std::function<void(const CarvedFile&)> finish);
    // Finishes what is queued first.
    ~finishingThread();
    finishingThread(const finishingThread&) = delete;
    finishingThread& operator=(const finishingThread&) = delete;

    // Queues a file; waits while kMaxPending files are waiting.
    void queue(CarvedFile file);
    // An empty buffer for the next file's first bytes: the buffer of a finished file where
    // there is one, so that the scan does not fault in fresh memory for every file.
    std::vector<std::uint8_t> spareStart();
    // Returns once every queued file has been finished; the thread ends. Nothing may be
    // queued afterwards.
    void finishAll();

private:
    void run();

    std::function<void(const CarvedFile&)> finish;
    std::mutex mutex;
    std::condition_variable work;  // files are waiting, or the end has come
    std::condition_variable room;  // the queue has room again
    std::deque<CarvedFile> pending;
    std::vector<std::vector<std::uint8_t>> spares;  // as many as files are in flight, at most
    bool closing = false;
    std::thread worker;
};
