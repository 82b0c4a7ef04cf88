#pragma once
// The room left on the file system that takes the carved files. Carving stops while some
// is left, so that a scan run as root never eats the system's reserve or its last inodes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// What carving leaves free for everyone else on the store's file system.
struct StoreReserve {
    std::uint64_t bytes = std::uint64_t{64} << 20;  // of the space that unprivileged users may take
    std::uint64_t inodes = 1000;                    // free inodes that unprivileged users may take
};

struct StoreRoom {
    std::uint64_t availableBytes = 0;  // statvfs f_bavail * f_frsize
    std::uint64_t freeInodes = 0;      // f_favail
    bool countsInodes = false;         // false where the file system keeps no inode count (FAT, btrfs)
};

// The room on the file system of an open file or folder, or of a path; nothing when unknown.
std::optional<StoreRoom> storeRoomOf(int fd);
std::optional<StoreRoom> storeRoomOf(const std::filesystem::path& path);

// Why there is too little room to carve on, or nothing while there is enough.
std::optional<std::string> lowRoomReason(const StoreRoom& room, const StoreReserve& reserve = {});

// The same as a failure's reason ("the store has ..."), or nothing while there is enough room or
// when the room is unknown (a store that is gone fails at its next file).
std::optional<std::string> storeRoomProblem(const std::optional<StoreRoom>& room, const StoreReserve& reserve);
