#include "platform/user_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

bool isDirectory(const char* path) {
    struct stat status {};
    return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// Only system calls here, as in tryFolder. levels: the folder's prefixes from the root, the
// folder last; made[i] is set for each level made. The errno of the first level that could
// not be made (ENOTDIR where a file is in the way), or 0.
int makeLevels(const std::vector<std::string>& levels, std::vector<char>& made) {
    const char* folder = levels.back().c_str();
    if (isDirectory(folder)) return 0;
    if (::mkdir(folder, 0777) == 0) {
        made.back() = 1;
        return 0;
    }
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (isDirectory(levels[i].c_str())) continue;
        if (::mkdir(levels[i].c_str(), 0777) == 0) {
            made[i] = 1;
        } else if (errno != EEXIST) {
            return errno;
        } else if (!isDirectory(levels[i].c_str())) {
            return ENOTDIR;  // a file of that name is in the way
        }
    }
    return 0;
}

// Runs work with user's rights and gives its errno: here when user is the effective user,
// else in a child process that has become user and hands back the bytes work leaves in
// result (of the size given).
template <typename Work>
int asUser(const InvokingUser& user, std::vector<char>& result, Work work) {
    if (user.uid == ::geteuid()) return work();
    const std::vector<gid_t> groups = groupsOf(user);
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) return errno;
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(channel[0]);
        ::close(channel[1]);
        return error;
    }
    if (child == 0) {
        ::close(channel[0]);
        if (!becomeUser(user.uid, user.gid, groups)) ::_exit(EPERM);
        const int error = work();
        const char* next = result.data();
        for (std::size_t left = result.size(); left > 0;) {
            const ssize_t written = ::write(channel[1], next, left);
            if (written <= 0) ::_exit(EIO);
            next += written;
            left -= static_cast<std::size_t>(written);
        }
        ::_exit(error);
    }
    ::close(channel[1]);
    std::size_t got = 0;
    while (got < result.size()) {
        const ssize_t n = ::read(channel[0], result.data() + got, result.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(channel[0]);
    // A child that ends early has handed nothing back.
    if (got < result.size()) std::fill(result.begin(), result.end(), 0);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return errno;
    return WIFEXITED(status) ? WEXITSTATUS(status) : EPERM;
}

}  // namespace

int userFolderAccess(const InvokingUser& user, const std::filesystem::path& folder) {
    const std::string path = folder.string();
    const std::string probe = (folder / probeName()).string();
    std::vector<char> nothing;
    return asUser(user, nothing, [&] { return tryFolder(path.c_str(), probe.c_str()); });
}

int userFolderAccessAt(const InvokingUser& user, int folderFd, const std::filesystem::path& path) {
    const std::string folder = path.string();
    const std::string probe = probeName();
    std::vector<char> nothing;
    return asUser(user, nothing, [&] { return tryHeldFolder(folder.c_str(), folderFd, probe.c_str()); });
}

std::vector<std::filesystem::path> createFolderAsUser(const InvokingUser& user, const std::filesystem::path& folder,
                                                      int& error) {
    error = 0;
    std::vector<std::filesystem::path> created;
    if (folder.empty()) return created;
    std::vector<std::string> levels;
    std::filesystem::path prefix;
    for (const std::filesystem::path& component : folder) {
        prefix /= component;
        levels.push_back(prefix.string());
    }
    std::vector<char> made(levels.size(), 0);
    error = asUser(user, made, [&] { return makeLevels(levels, made); });
    for (std::size_t i = 0; i < levels.size(); ++i)
        if (made[i]) created.emplace_back(levels[i]);
    return created;
}

int createFolderAtAsUser(const InvokingUser& user, int parentFd, const std::string& name) {
    std::vector<char> nothing;
    return asUser(user, nothing, [&] { return ::mkdirat(parentFd, name.c_str(), 0777) == 0 ? 0 : errno; });
}

}  // namespace platform
