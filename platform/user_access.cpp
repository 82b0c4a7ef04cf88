#include "platform/user_access.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace platform {

namespace {

// Only system calls here: it also runs in a forked child of a threaded program.
int tryFolder(const char* folder, const char* probe) {
    if (::faccessat(AT_FDCWD, folder, X_OK | W_OK, AT_EACCESS) != 0) return errno;
    const int fd = ::open(probe, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    ::close(fd);
    ::unlink(probe);
    return 0;
}

int tryHeldFolder(const char* folder, int folderFd, const char* probe) {
    if (::faccessat(AT_FDCWD, folder, X_OK | W_OK, AT_EACCESS) != 0) return errno;
    const int fd = ::openat(folderFd, probe, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    ::close(fd);
    ::unlinkat(folderFd, probe, 0);
    return 0;
}

std::string probeName() { return ".kelvarion-access-" + std::to_string(::getpid()); }

// The errno that check() gives, run with user's rights: here when user is the effective
// user, else in a child that has dropped to the user's uid, gid and groups.
template <typename Check>
int asUser(const InvokingUser& user, const Check& check) {
    if (user.uid == ::geteuid()) return check();
    const std::vector<gid_t> groups = groupsOf(user);
    const pid_t child = ::fork();
    if (child < 0) return errno;
    if (child == 0) {
        if (!becomeUser(user.uid, user.gid, groups)) ::_exit(EPERM);
        ::_exit(check());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return errno;
    return WIFEXITED(status) ? WEXITSTATUS(status) : EPERM;
}

}  // namespace

int userFolderAccess(const InvokingUser& user, const std::filesystem::path& folder) {
    const std::string path = folder.string();
    const std::string probe = (folder / probeName()).string();
    return asUser(user, [&] { return tryFolder(path.c_str(), probe.c_str()); });
}

int userFolderAccessAt(const InvokingUser& user, int folderFd, const std::filesystem::path& path) {
    const std::string folder = path.string();
    const std::string probe = probeName();
    return asUser(user, [&] { return tryHeldFolder(folder.c_str(), folderFd, probe.c_str()); });
}

}  // namespace platform
