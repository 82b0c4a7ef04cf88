#include "devices/drive_watch.h"

#include <linux/netlink.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>

namespace {

// The kernel's own multicast group of uevents, and the one udevd sends its copy to once it has
// handled the device (named it, read its labels): where udevd runs, the second one comes
// last and restarts the settle time, so that the list is built from what udev knows.
constexpr unsigned kKernelGroup = 1;
constexpr unsigned kUdevGroup = 2;
// Room for the burst of a card reader with many partitions while the window is busy.
constexpr int kReceiveBuffer = 1 << 20;

timespec toTimespec(std::chrono::milliseconds ms) {
    return {static_cast<time_t>(ms.count() / 1000), static_cast<long>(ms.count() % 1000) * 1000000L};
}

// The kernel sends its uevents only into the network namespaces of the initial user namespace:
// in another (a rootless container) the socket opens but stays silent. The initial one maps
// every uid onto itself.
bool inInitialUserNamespace() {
    std::ifstream map("/proc/self/uid_map");
    unsigned long inside = 1, outside = 1, count = 0;
    return map >> inside >> outside >> count && inside == 0 && outside == 0 && count == 4294967295UL;
}

int openUeventSocket() {
    if (!inInitialUserNamespace()) return -1;
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) return -1;
    // As root the buffer may exceed the system's limit; otherwise the limit is what we get.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBuffer, sizeof kReceiveBuffer) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = kKernelGroup | kUdevGroup;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool watch(int epollFd, int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    return epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) == 0;
}

}  // namespace

bool isBlockUevent(std::string_view datagram) {
    // The kernel's header "ACTION@DEVPATH", or udevd's "libudev" and a binary part; then the
    // keys, each ended by a NUL.
    const std::size_t headerEnd = datagram.find('\0');
    if (headerEnd == std::string_view::npos) return false;
    const std::string_view header = datagram.substr(0, headerEnd);
    if (header != "libudev" && header.find('@') == std::string_view::npos) return false;
    std::size_t at = headerEnd + 1;
    while (at < datagram.size()) {
        std::size_t end = datagram.find('\0', at);
        if (end == std::string_view::npos) end = datagram.size();
        if (datagram.substr(at, end - at) == "SUBSYSTEM=block") return true;
        at = end + 1;
    }
    return false;
}

DriveWatch::DriveWatch(std::chrono::milliseconds settle, std::chrono::milliseconds pollInterval) : settle(settle) {
    epollFd = epoll_create1(EPOLL_CLOEXEC);
    timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (epollFd < 0 || timerFd < 0 || !watch(epollFd, timerFd)) {
        // Nothing to watch: a caller's notifier gets no descriptor and the list stays as built.
        if (epollFd >= 0) close(epollFd);
        if (timerFd >= 0) close(timerFd);
        epollFd = timerFd = -1;
        return;
    }
    eventFd = openUeventSocket();
    if (eventFd >= 0 && !watch(epollFd, eventFd)) {
        close(eventFd);
        eventFd = -1;
    }
    if (eventFd < 0) {
        const itimerspec every{toTimespec(pollInterval), toTimespec(pollInterval)};
        timerfd_settime(timerFd, 0, &every, nullptr);
    }
}

DriveWatch::~DriveWatch() {
    for (int fd : {eventFd, timerFd, epollFd})
        if (fd >= 0) close(fd);
}

void DriveWatch::armSettle() {
    // Setting the timer again also forgets an expiry not yet read: the burst goes on, but the
    // change is told three settle times after the burst began whatever still comes.
    const auto now = std::chrono::steady_clock::now();
    if (!burstBegan) burstBegan = now;
    const auto latest = *burstBegan + 3 * settle;
    // At least a millisecond: a timer set to zero would be no timer at all.
    const auto wait =
        std::clamp(std::chrono::ceil<std::chrono::milliseconds>(latest - now), std::chrono::milliseconds(1), settle);
    const itimerspec once{{0, 0}, toTimespec(wait)};
    timerfd_settime(timerFd, 0, &once, nullptr);
}

bool DriveWatch::drain() {
    if (epollFd < 0) return false;
    if (eventFd >= 0) {
        char buffer[8192];
        for (;;) {
            sockaddr_nl sender{};
            iovec part{buffer, sizeof buffer};
            msghdr message{};
            message.msg_name = &sender;
            message.msg_namelen = sizeof sender;
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            const ssize_t got = recvmsg(eventFd, &message, MSG_DONTWAIT);
            if (got < 0) {
                if (errno == EINTR) continue;
                // Events were dropped while the buffer was full: any of them may have been a drive.
                if (errno != ENOBUFS) break;
                armSettle();
                continue;
            }
            // Only the kernel and udevd speak for the devices (only a privileged process can
            // send to udevd's group); a datagram cut short is still a sign.
            if (sender.nl_pid != 0 && sender.nl_groups != kUdevGroup) continue;
            if ((message.msg_flags & MSG_TRUNC) ||
                isBlockUevent(std::string_view(buffer, static_cast<std::size_t>(got))))
                armSettle();
        }
    }
    std::uint64_t expiries = 0;
    if (read(timerFd, &expiries, sizeof expiries) != sizeof expiries || expiries == 0) return false;
    burstBegan.reset();
    return true;
}
