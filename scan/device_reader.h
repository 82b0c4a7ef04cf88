#pragma once
// How the carving loop reaches the device: the operating system by default, a stand-in
// in tests (read errors at chosen places, short reads, a device that shrinks).
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "devices/device_geometry.h"

class DeviceReader {
public:
    virtual ~DeviceReader() = default;
    virtual DeviceGeometry geometry(int fd) = 0;
    // As read(2): bytes read, 0 at the end of the device, -1 with errno on failure.
    virtual ssize_t read(int fd, void* buffer, std::size_t bytes) = 0;
    // As pread(2), at a byte offset, the position left alone: how an unreadable chunk is
    // read again sector by sector.
    virtual ssize_t readAt(int fd, void* buffer, std::size_t bytes, std::int64_t offset) = 0;
    // As lseek(fd, bytes, SEEK_CUR): the new position, or -1.
    virtual std::int64_t skip(int fd, std::int64_t bytes) = 0;
};

// read(2), pread(2), lseek(2) and deviceGeometry() on the descriptor.
DeviceReader& posixDeviceReader();
