/*
 * Sizes a set of preview helpers from cores and free memory, then shares numbered jobs out among
 * them. The threads of one forEach draw indexes from a common counter, each keeping to its own
 * client. All clients watch the pool's stopped flag, so after interrupt they refuse requests until
 * resume clears it.
 */
#include "results/preview_pool.h"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "results/preview_page.h"

std::size_t previewHelpersFor(unsigned cores, std::uint64_t availableMemory) {
    // With 0 cores the unsigned subtraction would wrap round to a huge count.
    const std::size_t byCores = cores > 1 ? cores - 1 : 1;
    const std::size_t byMemory = static_cast<std::size_t>(availableMemory / kPreviewMemoryPerHelper);
    // With 8 cores and 4 GiB available, 7 helpers fit the cores but only 2 fit the memory at 1.5
    // GiB each, so the result is 2. Below 1.5 GiB the division gives 0, which the outer max lifts
    // to 1.
    return std::max<std::size_t>(1, std::min({static_cast<std::size_t>(kPageSize), byCores, byMemory}));
}

std::uint64_t availableMemoryIn(const std::string& meminfo) {
    std::istringstream lines(meminfo);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("MemAvailable:")) continue;
        std::istringstream fields(line.substr(13));
        std::uint64_t kib = 0;
        std::string unit;
        if (fields >> kib >> unit && unit == "kB") return kib * 1024;
        return 0;
    }
    return 0;
}

std::size_t previewHelpersForThisMachine() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                          ? CPU_COUNT(&allowed)
                          : static_cast<int>(std::thread::hardware_concurrency());
    std::ifstream meminfo("/proc/meminfo");
    const std::string text((std::istreambuf_iterator<char>(meminfo)), {});
    return previewHelpersFor(static_cast<unsigned>(std::max(cores, 1)), availableMemoryIn(text));
}

PreviewPool::PreviewPool(const std::filesystem::path& program, std::size_t count, platform::Diagnostics& diagnostics) {
    for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i)
        helpers.push_back(std::make_unique<PreviewClient>(program, diagnostics, &stopped));
}

void PreviewPool::forEach(std::size_t count, const std::function<void(std::size_t, PreviewClient&)>& work) {
    // Each thread takes the next index when its helper is free: a slow clip holds up only
    // its own helper.
    std::atomic<std::size_t> next{0};
    auto serve = [&](PreviewClient& helper) {
        while (!stopped) {
            const std::size_t i = next++;
            if (i >= count) return;
            work(i, helper);
        }
    };
    const std::size_t threads = std::min(count, helpers.size());
    std::vector<std::jthread> others;
    // The calling thread serves helper 0 itself, so the extra threads start at 1. Their jthreads
    // join when others is destroyed, before the counter and serve they refer to.
    for (std::size_t t = 1; t < threads; ++t) others.emplace_back(serve, std::ref(*helpers[t]));
    if (threads > 0) serve(*helpers[0]);
}

void PreviewPool::interrupt() {
    // The flag goes up before the helpers are interrupted, otherwise a thread could start another
    // request on a helper already passed by the loop.
    stopped = true;
    for (const auto& helper : helpers) helper->interrupt();
}

void PreviewPool::resume() { stopped = false; }
