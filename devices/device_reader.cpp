#include "devices/device_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include "devices/disk_procs.h"

namespace {

class posixReader : public DeviceReader {
public:
    DeviceGeometry geometry(int fd) override { return deviceGeometry(fd); }
    ssize_t read(int fd, void* buffer, std::size_t bytes) override { return ::read(fd, buffer, bytes); }
    ssize_t readAt(int fd, void* buffer, std::size_t bytes, std::int64_t offset) override {
        return ::pread(fd, buffer, bytes, static_cast<off_t>(offset));
    }
    std::int64_t skip(int fd, std::int64_t bytes) override { return lseek(fd, bytes, SEEK_CUR); }
    int openDirect(int fd) override { return ReopenDrive(fd, O_DIRECT); }
    void closeDirect(int directFd) override { ::close(directFd); }
    // The pages that the failed read-ahead left in the cache unread are dropped: read again, each
    // would be a request of its own, page by page. Then the read-ahead of a sequential reader.
    // Measured through a loop device over a failing card (bench/failing_card.sh), the reading
    // behind a bad area then goes as fast as on a fresh descriptor; POSIX_FADV_NORMAL gives back
    // only part of the speed, and the read-ahead alone makes each later bad sector cost its
    // whole window read again page by page.
    void restoreReadAhead(int fd) override {
        const off_t at = lseek(fd, 0, SEEK_CUR);
        if (at >= 0) ::posix_fadvise(fd, at, 0, POSIX_FADV_DONTNEED);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
};

}  // namespace

DeviceReader& posixDeviceReader() {
    static posixReader reader;
    return reader;
}
