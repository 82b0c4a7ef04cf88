/*
 * Opens folders without following links and then identifies them by descriptor rather than by
 * name. The opener tries openat2 first and falls back to a walk from the root. A HeldFolder owns
 * the resulting descriptor and closes it once, while the /proc/self/fd link serves both to read
 * the folder's present path and to reach it by path.
 */
#include "platform/held_folder.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

namespace platform {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string descriptorLink(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// O_NOFOLLOW guards only the last component of a path, so each component is opened by itself,
// relative to the descriptor of the one before.
int openWalkingComponents(const std::filesystem::path& folder) {
    int at = ::open("/", kFolderFlags);
    for (const std::filesystem::path& component : folder.relative_path()) {
        if (at < 0) return -1;
        // A trailing slash in the path yields an empty last component.
        if (component.empty() || component == ".") continue;
        const int next = ::openat(at, component.c_str(), kFolderFlags);
        // close() may overwrite errno, and the caller needs the reason openat gave.
        const int failure = errno;
        ::close(at);
        errno = failure;
        at = next;
    }
    return at;
}

}  // namespace

HeldFolder::~HeldFolder() {
    if (descriptor >= 0) ::close(descriptor);
}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    if (this != &other) {
        if (descriptor >= 0) ::close(descriptor);
        descriptor = other.descriptor;
        // Leaves the source holding nothing, so its destructor does not close the descriptor a
        // second time.
        other.descriptor = -1;
    }
    return *this;
}

std::optional<std::filesystem::path> descriptorPath(int fd) {
    if (fd < 0) return std::nullopt;
    char target[PATH_MAX];
    const ssize_t length = ::readlink(descriptorLink(fd).c_str(), target, sizeof target);
    // readlink cuts a long target without an error and adds no NUL, so a completely filled buffer
    // is treated as cut short.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
    return std::filesystem::path(std::string(target, static_cast<std::size_t>(length)));
}

std::filesystem::path HeldFolder::throughDescriptor() const { return descriptorLink(descriptor); }

bool HeldFolder::isAt(const std::filesystem::path& path) const {
    struct stat held {
    }, there{};
    // Device and inode numbers together identify a folder, whatever name leads to it.
    return descriptor >= 0 && ::fstat(descriptor, &held) == 0 && ::stat(path.c_str(), &there) == 0 &&
           held.st_dev == there.st_dev && held.st_ino == there.st_ino;
}

int openFolderWithoutLinks(const std::filesystem::path& folder) {
    if (!folder.is_absolute()) {
        errno = EINVAL;
        return -1;
    }
    // Zeroing also leaves mode at 0, which openat2 demands when no file is created.
    open_how how{};
    how.flags = kFolderFlags;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // An older kernel, or one that a sandbox keeps the call from.
    if (errno != ENOSYS && errno != E2BIG && errno != EPERM) return -1;
    return openWalkingComponents(folder);
}

}  // namespace platform
