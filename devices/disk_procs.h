#pragma once
// Read-only access to a raw device: open, measure, close, with the diagnostic lines
// of the device layer.
#include <cstdint>
#include <optional>
#include <string>

#include "devices/storage_info.h"
#include "platform/diagnostics.h"

// Why a source that opens is still refused: it holds no sectors to read.
constexpr const char* kNotScannable = "neither a block device nor a disk image file";

// Longest device path, in bytes, that is opened; a longer one fails like a failed open.
constexpr std::size_t kMaxDevicePathBytes = 1023;

// Opens path read-only (O_RDONLY|O_CLOEXEC, blocking reads). On failure writes "Error opening
// device %s: " to out and the reason with a line end to err, and returns -1: the system's
// error text, or kNotScannable for anything else (a FIFO,
// a character device, a folder; judged by fstat of what was opened, and refused unopened
// when the name already shows it). A path of more than kMaxDevicePathBytes bytes is refused
// the same way (ENAMETOOLONG).
int OpenDrive(const char* path, platform::Diagnostics& diagnostics);
// A second descriptor of the drive or image that fd (from OpenDrive) reads: the very file fd
// was opened on, opened again through the descriptor (/proc/self/fd), never through a path
// that may name something else by now; read-only, with extraFlags (O_DIRECT), and checked by
// fstat to be the same device (st_rdev) or file (st_dev and st_ino). -1 with errno set where it
// cannot be had (EINVAL: the file system takes no O_DIRECT; EXDEV: it is not the same device).
int ReopenDrive(int fd, int extraFlags);
// Logs "closing drive" and closes fd; returns close's result (0, or -1).
int CloseDrive(int fd, platform::Diagnostics& diagnostics);

// The description of a device with blockCount blocks of blockSize bytes: the mebibyte
// count is computed as a signed 32-bit integer, as the size texts show it.
StorageInfo storageInfoFor(std::uint32_t blockSize, std::uint64_t blockCount);

class diskProcs {
public:
    explicit diskProcs(platform::Diagnostics& diagnostics);

    // The open descriptor, or -1. An empty path prints "No proper media found." and
    // opens nothing.
    int driveOpen(const std::string& path);
    // Measures the device (opens and closes it itself, printing the measurement lines);
    // nothing for an empty path. A device that cannot be opened is reported as 512-byte
    // blocks, 0 of them.
    std::optional<StorageInfo> getStorageSize(const std::string& path);
    // Closes a descriptor from driveOpen; a failing close is not reported.
    void driveClose(int fd);

    platform::Diagnostics& diagnostics() const { return diag; }

private:
    platform::Diagnostics& diag;
};
