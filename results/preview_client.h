#pragma once
// The window's end of the preview helper KelvarionPreview, the program that decodes the
// carved files. The files are hostile and the window may run as root, so no decoding
// library runs in the window: the helper runs in the invoking user's name (their uid,
// gid and groups when the window is elevated, as the window's own user otherwise), with
// no new privileges, limits on memory and processor time, an empty environment and no
// descriptor but its socket. It gets each file as a descriptor opened here.
// A helper that crashes, breaks a limit, answers nonsense or takes longer than
// kPreviewTimeout is killed; the file gets no picture and the next request starts a
// new helper.
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>

#include "results/preview_protocol.h"

constexpr std::chrono::seconds kPreviewTimeout{5};

// Memory and processor time the helper may use. Address space rather than resident
// memory: that is what the kernel can hold a process to.
constexpr rlim_t kPreviewAddressSpace = rlim_t{1536} << 20;
constexpr rlim_t kPreviewCpuSecondsPerHelper = 600;
// Not in sanitizer builds: AddressSanitizer and ThreadSanitizer reserve terabytes of
// shadow memory, and the limit would stop the helper before it runs a line.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPreviewLimitsAddressSpace = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kPreviewLimitsAddressSpace = false;
#else
constexpr bool kPreviewLimitsAddressSpace = true;
#endif
#else
constexpr bool kPreviewLimitsAddressSpace = true;
#endif

// Contents/MacOS/KelvarionPreview of the bundle whose Contents/Resources is given,
// beside the main program.
std::filesystem::path previewHelperBeside(const std::filesystem::path& resources);

class PreviewClient {
public:
    explicit PreviewClient(std::filesystem::path program);
    ~PreviewClient();
    PreviewClient(const PreviewClient&) = delete;
    PreviewClient& operator=(const PreviewClient&) = delete;

    // Previews the open file fileFd (the caller keeps and closes it) to fit a box of
    // width x height. Callable from any thread; the requests are served one at a time.
    // A helper that could not be started or failed on this file gives "cannot preview".
    PreviewAnswer preview(int fileFd, int width, int height);

    // From another thread: ends the request under way at once (it gives "cannot
    // preview"), for a page that is no longer wanted.
    void interrupt();

    // The running helper's process id, -1 when none runs (for the tests).
    pid_t helperPid() const;

private:
    bool startHelper();
    void stopHelper();

    const std::filesystem::path program;
    mutable std::mutex lock;
    pid_t pid = -1;
    int socketFd = -1;
    int served = 0;              // requests answered by the running helper
    std::uint32_t requests = 0;  // the number of the last request sent
    // The helper's pid while a request waits for its answer, else -1. Cleared under
    // killLock before the helper can be reaped, so interrupt never signals a pid that
    // the system may have given to another process.
    std::mutex killLock;
    pid_t answering = -1;
};
