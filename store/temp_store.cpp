#include "store/temp_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/plain_name.h"
#include "platform/temp_dir.h"

namespace {

std::string systemText(int error) { return std::strerror(error); }

// Removes everything inside the folder but the owner record, not the folder itself; links
// are removed, not followed.
bool emptyFolder(const std::filesystem::path& folder, std::string& error) {
    std::error_code failure;
    for (std::filesystem::directory_iterator entry(folder, failure), end; !failure && entry != end;
         entry.increment(failure)) {
        if (entry->path().filename() == kRunStoreOwnerName) continue;
        std::filesystem::remove_all(entry->path(), failure);
        if (failure) break;
    }
    if (failure) error = "Cannot empty the temporary store " + folder.string() + ": " + failure.message();
    return !failure;
}

// The first line of a small file of the system (/proc), without its line end; empty when
// it cannot be read.
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Field 22 of /proc/PID/stat, the process's start time in clock ticks after boot. found is
// false when no such process runs; an empty text with found set means it could not be read.
std::string processStartTime(pid_t pid, bool& found) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    found = fd >= 0 || (errno != ENOENT && errno != ESRCH);
    if (fd < 0) return {};
    char buffer[1024];
    const ssize_t got = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (got <= 0) {
        found = got < 0 && errno != ESRCH;
        return {};
    }
    const std::string stat(buffer, static_cast<std::size_t>(got));
    // The command name (field 2) is in parentheses and may hold blanks and parentheses itself.
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) return {};
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string field;
    for (int number = 3; number <= 22 && fields >> field; ++number)
        if (number == 22) return field;
    return {};
}

std::string bootId() { return firstLine("/proc/sys/kernel/random/boot_id"); }

// The pid namespace this process sees pids in ("pid:[4026531836]").
std::string pidNamespace() {
    char target[64];
    const ssize_t got = readlink("/proc/self/ns/pid", target, sizeof target);
    return got > 0 && got < static_cast<ssize_t>(sizeof target) ? std::string(target, static_cast<std::size_t>(got))
                                                                : std::string();
}

// This process as a store's owner record, or empty when /proc does not say.
std::string ownerRecord() {
    bool found = false;
    const std::string started = processStartTime(getpid(), found);
    const std::string boot = bootId();
    const std::string space = pidNamespace();
    if (started.empty() || boot.empty() || space.empty()) return {};
    return std::to_string(getpid()) + " " + started + " " + boot + " " + space + "\n";
}

// Whether the owner named by a store's record is gone: false when it still runs, and when the
// record cannot be understood or names a pid of another pid namespace (a container's): the
// store is then not this program's to judge.
bool ownerGone(const std::string& record) {
    std::istringstream fields(record);
    long long pid = 0;
    std::string started, boot, space;
    if (!(fields >> pid >> started >> boot >> space) || pid <= 0 || pid > 0x3FFFFFFF) return false;
    const std::string thisBoot = bootId();
    if (thisBoot.empty()) return false;
    if (boot != thisBoot) return true;
    if (space != pidNamespace()) return false;
    bool found = false;
    const std::string now = processStartTime(static_cast<pid_t>(pid), found);
    if (!found) return true;
    return !now.empty() && now != started;
}

// The owner record inside the store folder storeFd: read only when it is a small regular
// file of the effective user; empty otherwise.
std::string readOwnerRecord(int storeFd) {
    const int fd = openat(storeFd, kRunStoreOwnerName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat info {};
    char buffer[256];
    ssize_t got = -1;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() && info.st_size < 256)
        got = read(fd, buffer, sizeof buffer);
    close(fd);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

bool isRunStoreName(const std::string& name) {
    const std::string prefix = std::string(kTempStoreName) + ".";
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (std::size_t at = prefix.size(); at < name.size(); ++at) {
        const char c = name[at];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// Removes everything inside the folder dirFd through descriptors: each entry by its name in
// the folder, a folder's content first; a link is removed itself, never followed.
bool removeInside(int dirFd, const std::string& where, std::string& error) {
    const int listFd = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    DIR* list = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!list) {
        if (listFd >= 0) close(listFd);
        error = "Cannot read " + where + ": " + systemText(errno);
        return false;
    }
    bool removed = true;
    while (const dirent* entry = readdir(list)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (unlinkat(dirFd, name.c_str(), 0) == 0) continue;
        bool gone = false;
        if (errno == EISDIR) {
            const int sub = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                gone = removeInside(sub, where + "/" + name, error);
                close(sub);
                gone = gone && unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0;
            }
        }
        if (!gone) {
            if (error.empty()) error = "Cannot remove " + where + "/" + name + ": " + systemText(errno);
            removed = false;
        }
    }
    closedir(list);
    return removed;
}

}  // namespace

std::optional<std::filesystem::path> makeRunStore(const std::filesystem::path& parent, std::string& error) {
    std::string name = (parent / kRunStoreTemplate).string();
    if (mkdtemp(name.data()) == nullptr) {
        error = "Cannot create a temporary store in " + parent.string() + ": " + systemText(errno);
        return std::nullopt;
    }
    const int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    const bool own = fd >= 0 && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
                     (info.st_mode & 07777) == 0700;
    if (!own) {
        if (fd >= 0) close(fd);
        error = "The temporary store " + name + " is not a private folder of this user";
        return std::nullopt;
    }
    const std::string record = ownerRecord();
    const int recordFd = openat(fd, kRunStoreOwnerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool recorded = !record.empty() && recordFd >= 0 &&
                          write(recordFd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
    const int failure = record.empty() ? ENOENT : errno;
    if (recordFd >= 0) close(recordFd);
    close(fd);
    if (!recorded) {
        std::string ignored;
        removeTempStore(name, ignored);
        error = "Cannot record the owner of the temporary store " + name + ": " + systemText(failure);
        return std::nullopt;
    }
    return name;
}

bool disownRunStore(const std::filesystem::path& store, std::string& error) {
    const int fd = open(store.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool disowned = fd >= 0 && (unlinkat(fd, kRunStoreOwnerName, 0) == 0 || errno == ENOENT);
    if (!disowned) error = "Cannot mark the temporary store " + store.string() + " as kept: " + systemText(errno);
    if (fd >= 0) close(fd);
    return disowned;
}

StaleStoreSweep removeStaleRunStores(const std::filesystem::path& parent) {
    StaleStoreSweep sweep;
    const int parentFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int listFd = parentFd >= 0 ? fcntl(parentFd, F_DUPFD_CLOEXEC, 0) : -1;
    DIR* list = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!list) {
        if (listFd >= 0) close(listFd);
        if (parentFd >= 0) close(parentFd);
        return sweep;
    }
    while (const dirent* entry = readdir(list)) {
        const std::string name = entry->d_name;
        if (!isRunStoreName(name)) continue;
        const int storeFd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (storeFd < 0) continue;  // a link, a file, or nothing any more
        struct stat info {};
        const bool ours = fstat(storeFd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid();
        if (!ours || !ownerGone(readOwnerRecord(storeFd))) {
            close(storeFd);
            continue;
        }
        const std::filesystem::path store = parent / name;
        std::string error;
        const bool emptied = removeInside(storeFd, store.string(), error);
        close(storeFd);
        // The name must still lead to the folder that was emptied; a folder is removed only empty.
        struct stat now {};
        const bool same = fstatat(parentFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                          now.st_dev == info.st_dev && now.st_ino == info.st_ino;
        if (emptied && same && unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0) {
            sweep.removed.push_back(store);
        } else {
            if (error.empty())
                error = same ? "Cannot remove " + store.string() + ": " + systemText(errno)
                             : "The left-over store " + store.string() + " was replaced while it was removed";
            sweep.problems.push_back(error);
        }
    }
    closedir(list);
    close(parentFd);
    return sweep;
}

bool giveTempStoreTo(const std::filesystem::path& store, uid_t uid, gid_t gid, std::string& error) {
    const int fd = open(store.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || fchown(fd, uid, gid) != 0) {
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
    if (storePath.empty()) {
        error = "No private temporary store could be made in " + platform::temporaryDirectory().string();
        return false;
    }
    struct stat standing {};
    const bool ownFolder =
        lstat(storePath.c_str(), &standing) == 0 && S_ISDIR(standing.st_mode) && standing.st_uid == geteuid();
    if (ownFolder) {
        if (!emptyFolder(storePath, error)) return false;
    } else if (!removeTempStore(storePath, error)) {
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
    if (dirFd < 0 || !platform::isPlainName(name)) {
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
    return unlinkat(dirFd, name.c_str(), 0) == 0;
}

bool tempStore::openHeld(int folderFd, std::string& error) {
    if (dirFd >= 0) {
        close(dirFd);
        dirFd = -1;
    }
    const int fd = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        error = "Cannot use the folder " + storePath.string() + ": " + systemText(errno);
        return false;
    }
    dirFd = fd;
    return true;
}
