// KelvarionPreview: decodes the carved files for the window's preview pages, one request
// at a time on descriptor 3 (see results/preview_client.h for how it is started). It
// runs without rights (in the invoking user's name, or as nobody) and with limits; a file
// that makes it fail costs only this process, which the window then replaces.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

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
// helper abort or hang, as a decoder that meets a fatal file would. The shipped helper
// has no such code.
void obeyTestFile(int fd) {
    char head[64] = {};
    const ssize_t got = pread(fd, head, sizeof head, 0);
    const std::string_view bytes(head, got > 0 ? static_cast<std::size_t>(got) : 0);
    if (bytes.find("KELVARION-TEST-ABORT") != std::string_view::npos) std::abort();
    if (bytes.find("KELVARION-TEST-HANG") != std::string_view::npos) sleep(3600);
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
    while (readPreviewRequest(kSocketFd, request, fd)) {
        limitNextRequest();
        const PreviewAnswer reply = answer(fd, request);
        if (fd >= 0) close(fd);
        if (!writePreviewAnswer(kSocketFd, reply)) return 1;
    }
    return 0;
}
