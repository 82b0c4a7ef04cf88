#pragma once
// An ext4 file system made in an image file and mounted through a loop device: a real drive
// with a file system, for tests of what the carver does on one. Needs root, mkfs.ext4 and
// losetup; skipReason() says what was missing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class mountedExt4 {
public:
    // An image of `bytes` at image, made with mkfs.ext4 and these options, mounted at mountPoint
    // (made when missing).
    mountedExt4(const std::filesystem::path& image, const std::filesystem::path& mountPoint, std::uint64_t bytes,
                const std::vector<std::string>& mkfsOptions = {});
    // Unmounts and lets the loop device go.
    ~mountedExt4();
    mountedExt4(const mountedExt4&) = delete;
    mountedExt4& operator=(const mountedExt4&) = delete;

    // Why the file system is not there; nothing when it is mounted.
    const std::optional<std::string>& skipReason() const { return missing; }
    const std::string& loop() const { return device; }

private:
    std::filesystem::path at;
    std::string device;
    bool mounted = false;
    std::optional<std::string> missing;
};
