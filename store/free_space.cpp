/*
 * Compares the room on the destination's and the store's file systems with the drive's size and
 * turns each shortage into an alert text.
 */
#include "store/free_space.h"

#include <sys/stat.h>

#include "platform/localized.h"
#include "store/store_room.h"

std::int64_t freeMebibytes(const std::filesystem::path& path) {
    // The shift rounds down: 1572864 bytes give 1. Unknown room gives 0, too little for a drive of
    // 1 or more.
    const auto room = storeRoomOf(path);
    return room ? static_cast<std::int64_t>(room->availableBytes >> 20) : 0;
}

dev_t deviceOf(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

std::vector<std::string> freeSpaceWarnings(const std::filesystem::path& destination, const std::filesystem::path& store,
                                           std::int64_t driveMebibytes) {
    std::vector<std::string> warnings;
    if (freeMebibytes(destination) < driveMebibytes) warnings.push_back(platform::localized("no_enough_diskspace"));
    const auto storeParent = store.parent_path();
    const dev_t storeDevice = deviceOf(storeParent);
    const auto room = storeRoomOf(storeParent);
    // The reserve is tested even when both folders share a file system; the drive's size only when
    // they do not.
    const bool belowReserve = room && lowRoomReason(*room);
    if (belowReserve ||
        (storeDevice != 0 && storeDevice != deviceOf(destination) && freeMebibytes(storeParent) < driveMebibytes))
        warnings.push_back(platform::localized("no_enough_tempspace") + " " + storeParent.string());
    return warnings;
}
