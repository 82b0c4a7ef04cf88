/*
 * Carries preview requests and answers over a stream socket as fixed-size headers. A request takes
 * the open file along as an SCM_RIGHTS descriptor; an answer's header is followed by its pixels,
 * if any. The request's number comes back in the answer, which ties the two together. Each reader
 * checks the magic number and the sizes before it uses them, and a false result means the exchange
 * failed and its output should be dropped.
 */
#include "results/preview_protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr std::uint32_t kRequestMagic = 0x4b505251;  // "KPRQ"
constexpr std::uint32_t kAnswerMagic = 0x4b50414e;   // "KPAN"

struct RequestWire {
    std::uint32_t magic;
    std::uint32_t number;
    std::int32_t width;
    std::int32_t height;
};

// Sent as raw memory, padding included, so both ends must be built with the same layout.
struct AnswerWire {
    std::uint32_t magic;
    std::uint32_t number;  // the request's
    std::uint32_t status;
    std::int32_t width;
    std::int32_t height;
    std::int64_t durationMs;
};

// A stream socket may take only part of the data, so the loop goes on from the first unsent byte.
// A size of 0 succeeds without a call.
bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL: a helper that died must not take the window down with SIGPIPE.
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Reads exactly size bytes before the deadline.
bool readAll(int fd, void* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        // Worked out afresh each round, so the deadline bounds the whole read and a sender that
        // trickles single bytes cannot stretch it.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        // The cast above rounds down, so one millisecond is added: with 2.4 ms left the count is 2
        // and poll waits up to 3. With less than 1 ms left the count is 0 and the read has already
        // given up.
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t got = ::recv(fd, bytes, size, 0);
        if (got < 0 && errno == EINTR) continue;
        // Zero means the other end closed before all the bytes came.
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool validBox(std::int32_t width, std::int32_t height) {
    return width >= 1 && height >= 1 && width <= kPreviewMaxSide && height <= kPreviewMaxSide;
}

}  // namespace

// A picture must have exactly one pixel value for each point: 320 x 200 needs 64000 and must lie
// within the requested box. Any other status must come without pixels.
bool answerFitsRequest(const PreviewAnswer& answer, const PreviewRequest& request) {
    if (answer.status != PreviewStatus::Picture) return answer.pixels.empty();
    return validBox(answer.width, answer.height) && answer.width <= request.width && answer.height <= request.height &&
           answer.pixels.size() == static_cast<std::size_t>(answer.width) * static_cast<std::size_t>(answer.height);
}

bool readPreviewRequest(int socketFd, PreviewRequest& request, int& fileFd) {
    fileFd = -1;
    RequestWire wire{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec io{&wire, sizeof wire};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    while ((got = ::recvmsg(socketFd, &message, MSG_CMSG_CLOEXEC | MSG_WAITALL)) < 0 && errno == EINTR) {}
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // The length of the control message includes its header; what remains is divided into
        // descriptors. On 64-bit Linux the padding in CMSG_SPACE leaves room for a second one.
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            // Received descriptors already belong to this process, so those beyond the first are
            // closed here or they would leak.
            if (fileFd < 0)
                fileFd = fd;
            else
                ::close(fd);
        }
    }
    // Decided only after the descriptors are collected, so that a short or truncated message still
    // gets its file closed below.
    const bool whole = got == static_cast<ssize_t>(sizeof wire) && !(message.msg_flags & MSG_CTRUNC);
    if (!whole || wire.magic != kRequestMagic || !validBox(wire.width, wire.height)) {
        if (fileFd >= 0) ::close(fileFd);
        fileFd = -1;
        return false;
    }
    request.width = wire.width;
    request.height = wire.height;
    request.number = wire.number;
    // A request that came without a descriptor also gets here, with fileFd still -1. From here on
    // the caller owns the descriptor.
    return true;
}

bool writePreviewAnswer(int socketFd, const PreviewRequest& request, const PreviewAnswer& answer) {
    AnswerWire wire{};
    wire.magic = kAnswerMagic;
    wire.number = request.number;
    wire.status = static_cast<std::uint32_t>(answer.status);
    wire.width = answer.width;
    wire.height = answer.height;
    wire.durationMs = answer.durationMs;
    // The pixel count is not sent: the reader derives it from width times height, so pixels must
    // match them or the stream falls out of step.
    return writeAll(socketFd, &wire, sizeof wire) &&
           writeAll(socketFd, answer.pixels.data(), answer.pixels.size() * sizeof(std::uint32_t));
}

bool writePreviewRequest(int socketFd, const PreviewRequest& request, int fileFd) {
    RequestWire wire{kRequestMagic, request.number, request.width, request.height};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec io{&wire, sizeof wire};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    // The kernel gives the receiver a descriptor of its own, so the caller's fileFd stays open and
    // remains the caller's to close.
    if (fileFd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fileFd, sizeof fileFd);
    }
    ssize_t sent;
    while ((sent = ::sendmsg(socketFd, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {}
    return sent == static_cast<ssize_t>(sizeof wire);
}

bool readPreviewAnswer(int socketFd, const PreviewRequest& request, PreviewAnswer& answer,
                       std::chrono::steady_clock::time_point deadline) {
    AnswerWire wire{};
    // A failure here leaves answer as it was; later failures may leave it partly filled.
    if (!readAll(socketFd, &wire, sizeof wire, deadline) || wire.magic != kAnswerMagic || wire.number != request.number)
        return false;
    answer = {};
    answer.durationMs = wire.durationMs < 0 ? -1 : wire.durationMs;
    switch (static_cast<PreviewStatus>(wire.status)) {
        case PreviewStatus::Picture:
            // Believe the size only within the box asked for: it decides the allocation.
            if (!validBox(wire.width, wire.height) || wire.width > request.width || wire.height > request.height)
                return false;
            answer.status = PreviewStatus::Picture;
            answer.width = wire.width;
            answer.height = wire.height;
            answer.pixels.resize(static_cast<std::size_t>(wire.width) * static_cast<std::size_t>(wire.height));
            // The pixels share the header's deadline and get no fresh time of their own.
            return readAll(socketFd, answer.pixels.data(), answer.pixels.size() * sizeof(std::uint32_t), deadline);
        case PreviewStatus::DurationOnly:
        case PreviewStatus::CannotPreview:
        case PreviewStatus::TooLarge:
            answer.status = static_cast<PreviewStatus>(wire.status);
            // No pixels follow these statuses, so a size other than 0 x 0 is refused.
            return wire.width == 0 && wire.height == 0;
    }
    // Reached when the status number matches none of the cases.
    return false;
}
