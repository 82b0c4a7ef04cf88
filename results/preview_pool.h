#pragma once
// Several preview helpers, so that the slots of a page are decoded side by side: a clip's
// frame takes a helper most of a second, and one helper per page made a page of clips
// several times slower than a page of photos. Each helper is a PreviewClient of its own,
// started and held to the same rights and limits as a single one, and replaced on its own
// when it fails, at the cost of its slot only.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/diagnostics.h"
#include "results/preview_client.h"

// The memory counted for each helper of a pool: the address space it may take.
constexpr std::uint64_t kPreviewMemoryPerHelper = kPreviewAddressSpace;

// How many helpers a machine gets: one per slot of a page at most, one core left to the
// window, and no more than the memory the system reports available holds at
// kPreviewMemoryPerHelper each; always at least one.
std::size_t previewHelpersFor(unsigned cores, std::uint64_t availableMemory);
// The "MemAvailable" of a /proc/meminfo text, in bytes; 0 when it has none.
std::uint64_t availableMemoryIn(const std::string& meminfo);
// previewHelpersFor this machine: the cores this process may run on and /proc/meminfo's
// MemAvailable (memory that cannot be read leaves room for one helper).
std::size_t previewHelpersForThisMachine();

class PreviewPool {
public:
    // The helpers are started when they are first needed (see PreviewClient).
    explicit PreviewPool(const std::filesystem::path& program, std::size_t helpers = previewHelpersForThisMachine(),
                         platform::Diagnostics& diagnostics = platform::systemDiagnostics());
    PreviewPool(const PreviewPool&) = delete;
    PreviewPool& operator=(const PreviewPool&) = delete;

    std::size_t size() const { return helpers.size(); }

    // Calls work(i, helper) for each i of 0..count-1, side by side on up to size() threads
    // of its own, each with a helper of its own, and returns when all have returned. Once
    // interrupted it starts no further i. One call at a time.
    void forEach(std::size_t count, const std::function<void(std::size_t, PreviewClient&)>& work);

    // From another thread: ends the forEach under way at once. Its requests under way and
    // those it has yet to make give "cannot preview" until resume().
    void interrupt();
    // Takes requests again, once the interrupted forEach has returned.
    void resume();

private:
    std::atomic<bool> stopped{false};
    std::vector<std::unique_ptr<PreviewClient>> helpers;
};
