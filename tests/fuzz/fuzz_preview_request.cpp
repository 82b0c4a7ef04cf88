// The preview helper's handling of one request on hostile bytes: the kind told from the
// first bytes, then the image plugins, libheif or FFmpeg through the helper's own code.
// The bytes are the file a request hands over, an in-memory file reached by descriptor.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "preview/preview_decode.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    preview::initialiseDecoders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int fd = memfd_create("File0001", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(ftruncate(fd, 0) == 0);
    FUZZ_CHECK(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));

    const PreviewRequest request{64, 48};
    const PreviewAnswer answer = preview::previewOf(fd, request);
    FUZZ_CHECK(answerFitsRequest(answer, request));
    FUZZ_CHECK(answer.durationMs >= -1);
    return 0;
}
