#include "scan/finishing_threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

CarvedFile fileNumbered(int number) {
    CarvedFile file;
    file.number = number;
    file.extension = "JPG";
    return file;
}

// Files are described on several threads, some far slower than those behind them; the records
// still come one at a time, in the order the files were queued, and all of them before
// finishAll returns.
TEST(FinishingThreads, RecordsComeInOrderOneAtATimeWhateverTheDescribingTakes) {
    for (const int threads : {1, 2, 3}) {
        constexpr int kFiles = 200;
        std::mutex counting;
        int describing = 0;
        int mostDescribing = 0;
        std::atomic<int> delivering{0};
        std::atomic<bool> overlapped{false};
        std::vector<int> delivered;
        finishingThreads finisher(
            threads,
            [&](const CarvedFile& file) {
                {
                    std::lock_guard lock(counting);
                    mostDescribing = std::max(mostDescribing, ++describing);
                }
                // Every seventh file takes long: those behind it are described first.
                if (file.number % 7 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(3));
                std::lock_guard lock(counting);
                --describing;
                FoundFileRecord record;
                record.number = file.number;
                return record;
            },
            [&](const FoundFileRecord& record) {
                if (++delivering > 1) overlapped = true;
                delivered.push_back(record.number);
                --delivering;
            });
        for (int number = 1; number <= kFiles; ++number) finisher.queue(fileNumbered(number));
        finisher.finishAll();

        ASSERT_EQ(delivered.size(), static_cast<std::size_t>(kFiles)) << threads << " threads";
        for (int i = 0; i < kFiles; ++i) ASSERT_EQ(delivered[static_cast<std::size_t>(i)], i + 1) << threads;
        EXPECT_FALSE(overlapped) << threads;
        EXPECT_LE(mostDescribing, threads);
        if (threads > 1) {
            EXPECT_GT(mostDescribing, 1) << "the files were described one at a time";
        }
    }
}

// A queue that is full makes the writer wait until a record has been handed over: no more than
// kMaxPending files are ever in hand.
TEST(FinishingThreads, NoMoreThanTheLimitIsInHand) {
    std::atomic<int> queued{0};
    std::atomic<int> delivered{0};
    std::atomic<int> mostInHand{0};
    finishingThreads finisher(
        2,
        [&](const CarvedFile& file) {
            FoundFileRecord record;
            record.number = file.number;
            return record;
        },
        [&](const FoundFileRecord&) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            ++delivered;
        });
    for (int number = 1; number <= 4 * static_cast<int>(finishingThreads::kMaxPending); ++number) {
        finisher.queue(fileNumbered(number));
        ++queued;
        const int inHand = queued - delivered;
        if (inHand > mostInHand) mostInHand = inHand;
    }
    finisher.finishAll();
    EXPECT_EQ(delivered.load(), queued.load());
    // One more than the queue holds: the record being handed over has left it already.
    EXPECT_LE(mostInHand.load(), static_cast<int>(finishingThreads::kMaxPending) + 1);
}

}  // namespace
