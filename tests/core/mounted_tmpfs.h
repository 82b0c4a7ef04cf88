#pragma once
// A tmpfs mounted on a fresh folder for one test; mounted false where mounting is refused
// (it needs root). Unmounted at the end, whatever the test left in it.
#include <sys/mount.h>

#include <filesystem>
#include <string>

#include "scratch_dir.h"

class mountedTmpfs {
public:
    explicit mountedTmpfs(const std::string& options) {
        std::filesystem::create_directories(dir);
        mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~mountedTmpfs() {
        if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
    }
    bool makeReadOnly() {
        return ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }
    scratchDir scratch;
    const std::filesystem::path dir = scratch / "mount";
    bool mounted = false;
};
