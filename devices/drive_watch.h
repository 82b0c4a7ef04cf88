#pragma once
// Tells when block devices come and go, so that the drive list can be built again: the
// kernel's uevents (a stick plugged in, a card put into a reader, a loop device set up) read
// from a netlink socket, which needs no udev daemon and so also works in a container.
// Where that socket cannot be had or hears nothing (a user namespace of its own), it says
// "look again" at a fixed interval instead.
//
// The caller watches fd() for reading (poll, or a toolkit's socket notifier) and calls
// drain() whenever it is readable. The events of one plug-in come in a burst (the USB device,
// the disk, each partition): drain() says "changed" once, when the burst has been quiet for
// the settle time, or at the latest three settle times after the burst began, so that events
// that never stop (many drives busy at once) cannot hold the list back for ever.
#include <chrono>
#include <optional>
#include <string_view>

class DriveWatch {
public:
    explicit DriveWatch(std::chrono::milliseconds settle = std::chrono::milliseconds(300),
                        std::chrono::milliseconds pollInterval = std::chrono::seconds(2));
    ~DriveWatch();
    DriveWatch(const DriveWatch&) = delete;
    DriveWatch& operator=(const DriveWatch&) = delete;

    // Readable when drain() has something to read; -1 when nothing could be set up.
    int fd() const { return epollFd; }
    // True when the kernel's events are followed, false when it falls back to the interval.
    bool followsEvents() const { return eventFd >= 0; }
    // Reads what is waiting, without blocking. True when the block devices changed and the
    // burst has settled (or, in the fallback, when the interval has passed).
    bool drain();

private:
    void armSettle();

    int epollFd = -1;
    int eventFd = -1;  // the netlink socket
    int timerFd = -1;  // the settle time, or the fallback's interval
    std::chrono::milliseconds settle;
    std::optional<std::chrono::steady_clock::time_point> burstBegan;  // while a change is pending
};

// Whether one uevent datagram (the kernel's "ACTION@DEVPATH\0KEY=VALUE\0..." or udevd's
// "libudev\0", a binary header, "KEY=VALUE\0...") is about a block device.
bool isBlockUevent(std::string_view datagram);
