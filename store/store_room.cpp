/*
 * Turns statvfs figures into a StoreRoom and words a shortage against a reserve, either as a bare
 * reason or as a phrase about the store.
 */
#include "store/store_room.h"

#include <sys/statvfs.h>

namespace {

StoreRoom roomFrom(const struct statvfs& fs) {
    StoreRoom room;
    // Widened before the product, so that a 32-bit block count cannot overflow it.
    room.availableBytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    room.freeInodes = fs.f_favail;
    room.countsInodes = fs.f_files > 0;
    return room;
}

}  // namespace

std::optional<StoreRoom> storeRoomOf(int fd) {
    struct statvfs fs {};
    if (fstatvfs(fd, &fs) != 0) return std::nullopt;
    return roomFrom(fs);
}

std::optional<StoreRoom> storeRoomOf(const std::filesystem::path& path) {
    struct statvfs fs {};
    if (statvfs(path.c_str(), &fs) != 0) return std::nullopt;
    return roomFrom(fs);
}

std::optional<std::string> lowRoomReason(const StoreRoom& room, const StoreReserve& reserve) {
    if (room.availableBytes < reserve.bytes)
        return "less than " + std::to_string(reserve.bytes >> 20) + " MiB left free on its file system";
    // Without countsInodes, a file system that reports 0 inodes would always seem full. The limit
    // itself is still enough: with a reserve of 1000, 999 free inodes fail and 1000 pass.
    if (room.countsInodes && room.freeInodes < reserve.inodes)
        return "fewer than " + std::to_string(reserve.inodes) + " free inodes left on its file system";
    return std::nullopt;
}

std::optional<std::string> storeRoomProblem(const std::optional<StoreRoom>& room, const StoreReserve& reserve) {
    if (!room) return std::nullopt;
    auto why = lowRoomReason(*room, reserve);
    if (why) *why = "the store has " + *why;
    return why;
}
