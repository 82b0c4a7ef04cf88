/*
 * Makes, empties, hands over and removes the folders that carved files are written to. A tempStore
 * holds its folder as a descriptor, set by prepare or openHeld; createFile and removeFile work
 * relative to it, so replacing the folder at its path does not redirect them. While no descriptor
 * is held, both refuse with EBADF. The free functions work on paths and keep no descriptor once
 * they return.
 */
#include "scan/temp_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/plain_name.h"
#include "platform/temp_dir.h"

namespace {

std::string systemText(int error) { return std::strerror(error); }

// Removes everything inside the folder, not the folder itself; links are removed, not followed.
bool emptyFolder(const std::filesystem::path& folder, std::string& error) {
    std::error_code failure;
    for (std::filesystem::directory_iterator entry(folder, failure), end; !failure && entry != end;
         entry.increment(failure)) {
        std::filesystem::remove_all(entry->path(), failure);
        // Leaves before the loop's increment, which clears the error code when it succeeds and
        // would hide this failure.
        if (failure) break;
    }
    if (failure) error = "Cannot empty the temporary store " + folder.string() + ": " + failure.message();
    return !failure;
}

}  // namespace

std::optional<std::filesystem::path> makeRunStore(const std::filesystem::path& parent, std::string& error) {
    std::string name = (parent / kRunStoreTemplate).string();
    // mkdtemp writes the name it chose into the string itself, so from here name is the real path
    // of the new folder.
    if (mkdtemp(name.data()) == nullptr) {
        error = "Cannot create a temporary store in " + parent.string() + ": " + systemText(errno);
        return std::nullopt;
    }
    const int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    // The mask 07777 takes in the setuid, setgid and sticky bits too, so a folder with mode 02700
    // is refused as well as one with 0755.
    const bool own = fd >= 0 && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
                     (info.st_mode & 07777) == 0700;
    if (fd >= 0) close(fd);
    if (!own) {
        error = "The temporary store " + name + " is not a private folder of this user";
        return std::nullopt;
    }
    return name;
}

bool giveTempStoreTo(const std::filesystem::path& store, uid_t uid, gid_t gid, std::string& error) {
    const int fd = open(store.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || fchown(fd, uid, gid) != 0) {
        // The message is built before close, which could change errno.
        error = "Cannot give the temporary store " + store.string() + " to its user: " + systemText(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    // The carved files lie directly in the store.
    std::error_code failure;
    bool given = true;
    for (std::filesystem::directory_iterator entry(store, failure), end; !failure && entry != end;
         entry.increment(failure)) {
        const std::string name = entry->path().filename().string();
        // Works relative to the folder's descriptor and changes a link itself, not its target.
        // After a failure the loop goes on, so the remaining files still change owner, and the
        // first error is the one reported.
        if (fchownat(fd, name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0 && given) {
            error = "Cannot give " + entry->path().string() + " to its user: " + systemText(errno);
            given = false;
        }
    }
    close(fd);
    if (failure && given) {
        error = "Cannot read the temporary store " + store.string() + ": " + failure.message();
        given = false;
    }
    return given;
}

std::filesystem::path tempStorePath() { return tempStorePath(platform::temporaryDirectory()); }

std::filesystem::path tempStorePath(const std::filesystem::path& parent) { return parent / kTempStoreName; }

bool removeTempStore(const std::filesystem::path& store, std::string& error) {
    struct stat info {};
    if (lstat(store.c_str(), &info) != 0) {
        // A store that is already gone counts as removed; prepare relies on this when nothing
        // stands at the path yet.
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

// Closes the descriptor only: the folder and the carved files stay on disk.
tempStore::~tempStore() {
    if (dirFd >= 0) close(dirFd);
}

bool tempStore::prepare(std::string& error) {
    // The old descriptor goes first, so that isOpen is false after a prepare that fails.
    if (dirFd >= 0) {
        close(dirFd);
        dirFd = -1;
    }
    if (storePath.empty()) {
        error = "No private temporary store could be made in " + platform::temporaryDirectory().string();
        return false;
    }
    struct stat standing {};
    // lstat does not follow links, so a link to a folder of this user is not taken for the folder:
    // it goes to removeTempStore, which removes the link. A real folder of this user is kept and
    // only emptied.
    const bool ownFolder =
        lstat(storePath.c_str(), &standing) == 0 && S_ISDIR(standing.st_mode) && standing.st_uid == geteuid();
    if (ownFolder) {
        if (!emptyFolder(storePath, error)) return false;
    } else if (!removeTempStore(storePath, error)) {
        // EEXIST is let through because the descriptor checks below decide whether the folder
        // there is acceptable.
        return false;
    } else if (mkdir(storePath.c_str(), 0700) != 0 && errno != EEXIST) {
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
    // A folder that was kept and emptied still has its old mode, for example 0755, and the umask
    // can take bits from a new one. Both are brought to exactly 0700 before the descriptor is
    // stored.
    if ((info.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
        // Saved because close may overwrite errno before the message is built.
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
    if (dirFd < 0 || !platform::isPlainName(name)) {
        // Sets errno by hand so that callers read the reason the same way as after a failed
        // openat.
        errno = dirFd < 0 ? EBADF : EINVAL;
        return -1;
    }
    return openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool tempStore::removeFile(const std::string& name) const {
    if (dirFd < 0 || name.empty() || name.find('/') != std::string::npos) {
        errno = dirFd < 0 ? EBADF : EINVAL;
        return false;
    }
    // With flags 0 this removes files and links, a link itself and not its target; a folder of
    // that name makes it fail.
    return unlinkat(dirFd, name.c_str(), 0) == 0;
}

// Takes a folder that the caller already holds open, leaving its contents and mode untouched.
// storePath is not opened here; it only names the folder in the error text.
bool tempStore::openHeld(int folderFd, std::string& error) {
    if (dirFd >= 0) {
        close(dirFd);
        dirFd = -1;
    }
    // The store gets its own duplicate, which it closes itself, so the caller still owns folderFd
    // and may close it at any time.
    const int fd = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        error = "Cannot use the folder " + storePath.string() + ": " + systemText(errno);
        return false;
    }
    dirFd = fd;
    return true;
}
