/*
 * Keeps calling write on the unwritten rest until the buffer is out or an error stops it.
 */
#include "platform/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

std::size_t writeAll(int fd, const void* bytes, std::size_t count) {
    const char* data = static_cast<const char*>(bytes);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t written = ::write(fd, data + done, count - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Retrying here could loop forever, and write sets no errno for a zero count.
        if (written == 0) {
            errno = EIO;
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    return done;
}

}  // namespace platform
