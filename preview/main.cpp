// KelvarionPreview: decodes the carved files for the window's preview pages, one request
// at a time on descriptor 3 (see results/preview_client.h for how it is started). It
// runs without rights (in the invoking user's name, or as nobody) and with limits; a file
// that makes it fail costs only this process, which the window then replaces.
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "preview/preview_decode.h"
#include "results/preview_protocol.h"

namespace {

constexpr int kSocketFd = 3;

// Processor time for the next request: what has been used so far plus a fixed share,
// so that one file cannot spend the allowance of the next.
void limitNextRequest() {
    rlimit cpu{};
    rusage usage{};
    if (getrlimit(RLIMIT_CPU, &cpu) != 0 || getrusage(RUSAGE_SELF, &usage) != 0) return;
    const rlim_t used = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
    rlim_t soft = used + kPreviewCpuSecondsPerRequest;
    if (cpu.rlim_max != RLIM_INFINITY && soft > cpu.rlim_max) soft = cpu.rlim_max;
    cpu.rlim_cur = soft;
    setrlimit(RLIMIT_CPU, &cpu);
}

#ifdef KELVARION_PREVIEW_TEST_REQUESTS
// The test build's requests: a file whose first bytes hold one of these words makes the
// helper abort or hang, as a decoder that meets a fatal file would, answer twice (at once,
// or again in reply to the next request), as a helper gone wrong might, or hold the request until the file's exclusive
// flock (taken by the test through another open) is released, so that a test sees requests under way side by side. The
// shipped helper has no such code.
bool testFileSays(int fd, std::string_view word) {
    char head[64] = {};
    const ssize_t got = fd >= 0 ? pread(fd, head, sizeof head, 0) : -1;
    const std::string_view bytes(head, got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes.find(word) != std::string_view::npos;
}

void obeyTestFile(int fd) {
    if (testFileSays(fd, "KELVARION-TEST-ABORT")) std::abort();
    if (testFileSays(fd, "KELVARION-TEST-HANG")) sleep(3600);
    if (testFileSays(fd, "KELVARION-TEST-HOLD") && flock(fd, LOCK_SH) == 0) flock(fd, LOCK_UN);
}
#endif

PreviewAnswer answer(int fd, const PreviewRequest& request) {
    if (fd < 0) return {};
#ifdef KELVARION_PREVIEW_TEST_REQUESTS
    obeyTestFile(fd);
#endif
    return preview::previewOf(fd, request);
}

}  // namespace

int main() {
    // Other processes of its user (nobody is the user of many services) must not look into
    // it: no tracing, no reading of its memory or of the files it is handed through /proc.
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return 1;
    preview::initialiseDecoders();
    PreviewRequest request;
    int fd = -1;
#ifdef KELVARION_PREVIEW_TEST_REQUESTS
    // The answer that KELVARION-TEST-LATE gives again in reply to the next request.
    std::optional<std::pair<PreviewRequest, PreviewAnswer>> late;
#endif
    while (readPreviewRequest(kSocketFd, request, fd)) {
#ifdef KELVARION_PREVIEW_TEST_REQUESTS
        if (late) {
            if (fd >= 0) close(fd);
            if (!writePreviewAnswer(kSocketFd, late->first, late->second)) return 1;
            late.reset();
            continue;
        }
#endif
        limitNextRequest();
        const PreviewAnswer reply = answer(fd, request);
#ifdef KELVARION_PREVIEW_TEST_REQUESTS
        if (testFileSays(fd, "KELVARION-TEST-TWICE") && !writePreviewAnswer(kSocketFd, request, reply)) return 1;
        if (testFileSays(fd, "KELVARION-TEST-LATE")) late = {request, reply};
#endif
        if (fd >= 0) close(fd);
        if (!writePreviewAnswer(kSocketFd, request, reply)) return 1;
    }
    return 0;
}
