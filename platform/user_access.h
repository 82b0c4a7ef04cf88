#pragma once
// Whether the invoking user can use a folder, decided by the system as that user would
// meet it: the check runs with the user's ids and groups, so that access lists, group
// membership, read-only mounts and every folder on the way count, as they will when the
// user opens the folder.
#include <filesystem>

#include "platform/invoking_user.h"

namespace platform {

// 0 when user can enter folder and create a file in it; else the errno of the first
// refusal (EACCES, EROFS, ENOENT, ...). Tries faccessat and then creates and removes a
// hidden test file. When user is not the effective user (the program runs elevated), the
// check runs in a child process that has dropped to the user's uid, gid and groups.
int userFolderAccess(const InvokingUser& user, const std::filesystem::path& folder);

// The same check for a folder held open as folderFd, whose path the user will find it by:
// the rights on the way and on the folder are asked of path, and the test file is made in
// the held folder itself, through its descriptor (never through a path that may lead
// elsewhere by then). The caller makes sure that path leads to that folder.
int userFolderAccessAt(const InvokingUser& user, int folderFd, const std::filesystem::path& path);

}  // namespace platform
