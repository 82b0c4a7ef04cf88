#pragma once
// Whether the invoking user can use a folder, and the folders made for them, decided by the
// system as that user would meet it: the work runs with the user's ids and groups, so that
// access lists, group membership, read-only mounts and every folder on the way count, as
// they will when the user opens the folder. Root never does it for them.
#include <filesystem>
#include <string>
#include <vector>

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

// Makes folder a directory as user would with mkdir: first as one directory; when that
// fails, each missing level from the root, in the user's name (a child process that has
// dropped to the user's uid, gid and groups, when user is not the effective user), so that
// the folders are the user's own and a folder the user may not make is not made. Returns
// the folders created, in order. error: 0 when folder is a directory now (made or there),
// else the errno of the first level that could not be made (ENOTDIR where something that
// is no folder is in the way).
std::vector<std::filesystem::path> createFolderAsUser(const InvokingUser& user, const std::filesystem::path& folder,
                                                      int& error);

// Makes the folder name inside the folder held open as parentFd, as user would with mkdirat
// (in a child process that has dropped to the user's ids, when user is not the effective
// user): the folder is the user's own, and one the user may not make is not made. 0, or the
// errno of the refusal (EEXIST when something has that name).
int createFolderAtAsUser(const InvokingUser& user, int parentFd, const std::string& name);

}  // namespace platform
