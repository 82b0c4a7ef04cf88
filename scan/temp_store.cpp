#include "scan/temp_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/temp_dir.h"

namespace {

std::string systemText(int error) { return std::strerror(error); }

}  // namespace

std::filesystem::path tempStorePath() { return tempStorePath(platform::temporaryDirectory()); }

std::filesystem::path tempStorePath(const std::filesystem::path& parent) { return parent / kTempStoreName; }

bool removeTempStore(const std::filesystem::path& store, std::string& error) {
    struct stat info {};
    if (lstat(store.c_str(), &info) != 0) {
        if (errno == ENOENT) return true;
        error = "Cannot examine the temporary store " + store.string() + ": " + systemText(errno);
        return false;
    }
    // Another user's folder (a planted one) is theirs: nothing of it is removed. A link is
    // removed itself, whoever made it.
    if (!S_ISLNK(info.st_mode) && info.st_uid != geteuid()) {
        error = "The temporary store " + store.string() + " belongs to another user";
        return false;
    }
    std::error_code failure;
    std::filesystem::remove_all(store, failure);  // does not follow links
    if (failure) {
        error = "Cannot remove the temporary store " + store.string() + ": " + failure.message();
        return false;
    }
    return true;
}

tempStore::tempStore(std::filesystem::path store) : storePath(std::move(store)) {}

tempStore::~tempStore() {
    if (dirFd >= 0) close(dirFd);
}

bool tempStore::prepare(std::string& error) {
    if (dirFd >= 0) {
        close(dirFd);
        dirFd = -1;
    }
    if (!removeTempStore(storePath, error)) return false;
    if (mkdir(storePath.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "Cannot create the temporary store " + storePath.string() + ": " + systemText(errno);
        return false;
    }
    // Whatever stands there now (someone may have been quicker) is checked through the
    // descriptor that the carved files will be created in.
    const int fd = open(storePath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = "Cannot open the temporary store " + storePath.string() + ": " + systemText(errno);
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        close(fd);
        error = "The temporary store " + storePath.string() + " is not a folder of this user";
        return false;
    }
    if ((info.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
        const int failure = errno;
        close(fd);
        error = "Cannot protect the temporary store " + storePath.string() + ": " + systemText(failure);
        return false;
    }
    dirFd = fd;
    return true;
}

int tempStore::createFile(const std::string& name) const {
    // Names come from the signature database's extensions: one plain name inside the store.
    if (dirFd < 0 || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        errno = dirFd < 0 ? EBADF : EINVAL;
        return -1;
    }
    return openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool tempStore::openAsItIs(std::string& error) {
    if (dirFd >= 0) {
        close(dirFd);
        dirFd = -1;
    }
    const int fd = open(storePath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = "Cannot open the folder " + storePath.string() + ": " + systemText(errno);
        return false;
    }
    dirFd = fd;
    return true;
}
