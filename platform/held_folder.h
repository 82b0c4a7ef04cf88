#pragma once
// A folder held open as a directory descriptor from its check on, so that what is done in it
// later is done in the very folder that was checked, whatever its path names by then (another
// local user may swap a folder on the way for a link between the check and the use).
#include <filesystem>
#include <optional>

namespace platform {

// What the system names an open descriptor now (/proc/self/fd): its path after a rename,
// with " (deleted)" after it once it is removed. Nothing when that cannot be read.
std::optional<std::filesystem::path> descriptorPath(int fd);

class HeldFolder {
public:
    HeldFolder() = default;
    // Takes over fd, an open directory descriptor (or -1: nothing held).
    explicit HeldFolder(int fd) : descriptor(fd) {}
    ~HeldFolder();
    HeldFolder(HeldFolder&& other) noexcept : descriptor(other.descriptor) { other.descriptor = -1; }
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    bool isOpen() const { return descriptor >= 0; }
    int fd() const { return descriptor; }

    // Where the folder is now (descriptorPath).
    std::optional<std::filesystem::path> currentPath() const { return descriptorPath(descriptor); }
    // A path that reaches the held folder itself, through the descriptor (/proc/self/fd/N),
    // for code that works by path: nothing in it is looked up by the folder's name.
    std::filesystem::path throughDescriptor() const;

    // Whether path leads (following links) to this very folder now.
    bool isAt(const std::filesystem::path& path) const;

private:
    int descriptor = -1;
};

// Opens folder, an absolute path, as a directory without following a link anywhere on the
// way: with openat2's RESOLVE_NO_SYMLINKS where the kernel has it, else component by
// component from the root with O_NOFOLLOW. The descriptor (O_CLOEXEC), or -1 with errno
// (ELOOP or ENOTDIR for a link on the way).
int openFolderWithoutLinks(const std::filesystem::path& folder);

}  // namespace platform
