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

    // A second descriptor of what fd reads, for the sectors around a failed read: it reads past
    // the page cache (O_DIRECT), each read reaching the device at its own offset and size, where
    // buffered reads fail the whole page or read-ahead window around a bad sector. Its reads
    // (readAt) take buffers aligned to the block size, at whole blocks. -1 where there is none
    // (a device or file system that refuses O_DIRECT, a stand-in without a page cache): the
    // sectors are then read through fd. Closed with closeDirect.
    virtual int openDirect(int fd) {
        (void)fd;
        return -1;
    }
    virtual void closeDirect(int directFd) { (void)directFd; }
    // After a read of fd failed: the kernel shrinks fd's read-ahead at every failed read, which
    // leaves the good areas behind a bad one reading many times slower. Gives it back.
    virtual void restoreReadAhead(int fd) { (void)fd; }
};

// read(2), pread(2), lseek(2) and deviceGeometry() on the descriptor; ReopenDrive for the
// direct descriptor, and posix_fadvise for the read-ahead.
DeviceReader& posixDeviceReader();
