#pragma once
// The window's end of the preview helper KelvarionPreview, the program that decodes the
// carved files. The files are hostile and the window may run as root, so no decoding
// library runs in the window, and the helper never runs with rights: in the invoking
// user's name when that is not root (their uid, gid and groups), else as `nobody`, always
// without capabilities and with no new privileges, limits on memory and processor time, an
// empty environment and no descriptor but its socket. It is started through a descriptor of
// its program opened here, so that a bundle in a folder its user cannot enter still
// previews, and gets each file as a descriptor opened here.
// A helper that crashes, breaks a limit, answers nonsense or takes longer than
// kPreviewTimeout is killed; the file gets no picture and the next request starts a
// new helper. One that answers another request is killed too, and the file is asked of a
// new helper.
#include <sys/resource.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/invoking_user.h"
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

// The user without rights whom the helper runs as when the invoking user is root.
constexpr const char* kPreviewFallbackUser = "nobody";

// Who the helper runs as.
struct PreviewHelperUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // its supplementary groups
    std::string name;
};

// The invoking user when that is not root, with their groups; else the user fallbackName
// (kPreviewFallbackUser) of the user database with the group nogroup (its own group where
// there is no nogroup) and no other groups. Nothing, with the reason, when that user is
// missing or is root.
std::optional<PreviewHelperUser> previewHelperUser(const platform::InvokingUser& invoking, const char* fallbackName,
                                                   std::string& problem);

class PreviewClient {
public:
    // A helper that cannot be started (no user to run it as, rights that cannot be given
    // up, a program that does not start) is told once to diagnostics' log. While *stopped
    // (when given) is true, requests give "cannot preview" unsent: set it before interrupt()
    // and no request slips in between.
    explicit PreviewClient(std::filesystem::path program,
                           platform::Diagnostics& diagnostics = platform::systemDiagnostics(),
                           const std::atomic<bool>* stopped = nullptr);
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
    enum class Outcome { answered, failed, outOfTurn };
    // One request of the running helper (started when none runs); the helper is stopped
    // unless it answered.
    Outcome ask(int fileFd, int width, int height, PreviewAnswer& answer);
    // The helper has not ended (it may have been killed and not yet reaped).
    bool helperRuns() const;
    bool startHelper();
    // Starts the helper; false with the reason when it did not start.
    bool launchHelper(std::string& problem);
    void stopHelper();

    const std::filesystem::path program;
    platform::Diagnostics& diagnostics;
    const std::atomic<bool>* stopped;
    bool toldStartProblem = false;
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
    bool cutShort = false;  // interrupt() ended the request under way
};
