#pragma once
// The check of free space before a scan: the recovered files go to the destination folder,
// and first into the temporary store, whose file system may be another one.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Free space of the file system that holds path, in whole mebibytes; 0 when unknown.
std::int64_t freeMebibytes(const std::filesystem::path& path);

// The device number of the file system that holds path; 0 when unknown.
dev_t deviceOf(const std::filesystem::path& path);

// The warnings to give before a scan of a drive of driveMebibytes whose files go into the
// store store and then into destination: the alert texts, in this order (none when there is
// room). A destination with less room than the drive is warned about (the scan goes on).
// The store's folder is warned about when it lies on another file system and has less room
// than the drive, or when it is already below the store's reserve of room and inodes, where
// carving takes no file at all. A store folder that does not exist yet is the store's own
// error to report when the scan starts.
std::vector<std::string> freeSpaceWarnings(const std::filesystem::path& destination, const std::filesystem::path& store,
                                           std::int64_t driveMebibytes);
