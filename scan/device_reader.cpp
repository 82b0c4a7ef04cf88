/*
 * Passes each device operation straight to the operating system, so short reads, interrupted calls
 * and errno reach the caller as they are.
 */
#include "scan/device_reader.h"

#include <unistd.h>

namespace {

class posixReader : public DeviceReader {
public:
    DeviceGeometry geometry(int fd) override { return deviceGeometry(fd); }
    ssize_t read(int fd, void* buffer, std::size_t bytes) override { return ::read(fd, buffer, bytes); }
    ssize_t readAt(int fd, void* buffer, std::size_t bytes, std::int64_t offset) override {
        return ::pread(fd, buffer, bytes, static_cast<off_t>(offset));
    }
    std::int64_t skip(int fd, std::int64_t bytes) override { return lseek(fd, bytes, SEEK_CUR); }
};

}  // namespace

// One shared reader, made at the first call; it holds no state of its own.
DeviceReader& posixDeviceReader() {
    static posixReader reader;
    return reader;
}
