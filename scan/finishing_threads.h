#pragma once
// The found-file finishing on threads of their own: the writers queue each carved file as they
// close it and write on, while the files already cut are described. Describing a photo (its
// EXIF) costs about as much as carving it, so with cores to spare two threads describe files
// at once; their records are still handed over one at a time, in the order of queueing.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "scan/found_file_finishing.h"

// Two on a machine of four cores or more, else one.
int defaultFinishingThreads();

class finishingThreads {
public:
    // At most this many files wait or are being described: memory stays flat however far the
    // finishing falls behind.
    static constexpr std::size_t kMaxPending = 32;
    // A thread is woken once this many files wait, not for each one (a wake-up costs the
    // writer about as much as creating a file), and else looks at the queue this often.
    static constexpr std::size_t kWakeBatch = 8;
    static constexpr std::chrono::milliseconds kLongestWait{100};

    // describe runs on the threads, on as many files at once as there are threads; deliver is
    // given each file's record in the order of queueing, one call at a time, on any of them.
    finishingThreads(int threads, std::function<FoundFileRecord(const CarvedFile&)> describe,
                     std::function<void(const FoundFileRecord&)> deliver);
    // Finishes what is queued first.
    ~finishingThreads();
    finishingThreads(const finishingThreads&) = delete;
    finishingThreads& operator=(const finishingThreads&) = delete;

    // Queues a file; waits while kMaxPending files are in hand.
    void queue(CarvedFile file);
    // An empty buffer for the next file's first bytes: the buffer of a finished file where
    // there is one, so that the scan does not fault in fresh memory for every file.
    std::vector<std::uint8_t> spareStart();
    // Returns once every queued file has been delivered; the threads end. Nothing may be
    // queued afterwards.
    void finishAll();

private:
    struct job {
        CarvedFile file;
        std::optional<FoundFileRecord> record;  // once described
    };

    void run();
    void deliverReady(std::unique_lock<std::mutex>& lock);

    std::function<FoundFileRecord(const CarvedFile&)> describe;
    std::function<void(const FoundFileRecord&)> deliver;
    std::mutex mutex;
    std::condition_variable work;                   // files are waiting, or the end has come
    std::condition_variable room;                   // the queue has room again
    std::deque<job> jobs;                           // queued and not yet delivered, in the order of queueing
    std::size_t taken = 0;                          // of them, the first ones, which a thread has begun to describe
    bool delivering = false;                        // a thread is handing records over
    std::vector<std::vector<std::uint8_t>> spares;  // as many as files are in flight, at most
    bool closing = false;
    std::vector<std::thread> threads;
};
