#include "results/transfer.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/held_folder.h"
#include "platform/localized.h"
#include "platform/plain_name.h"
#include "platform/user_access.h"
#include "platform/write_all.h"
#include "store/temp_store.h"

namespace fs = std::filesystem;

namespace {

std::string systemError(int err) { return std::error_code(err, std::system_category()).message(); }

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd(fd) {}
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd; }

private:
    int fd;
};

// Puts from (in fromDir) in place at to (in toDir), failing when to exists. Where the file
// system cannot rename without replacing, a hard link refuses an existing name just as well.
// Where it can do neither (exFAT and other FUSE file systems), fails with EOPNOTSUPP.
int placeWithoutReplacing(int fromDir, const char* from, int toDir, const char* to) {
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (::linkat(fromDir, from, toDir, to, 0) != 0) {
        if (errno == EPERM || errno == ENOSYS) errno = EOPNOTSUPP;
        return -1;
    }
    ::unlinkat(fromDir, from, 0);
    return 0;
}

bool copyContents(int from, int to, std::string& error) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            error = systemError(errno);
            return false;
        }
        if (got == 0) return true;
        if (platform::writeAll(to, buffer.data(), static_cast<std::size_t>(got)) != static_cast<std::size_t>(got)) {
            error = systemError(errno);
            return false;
        }
    }
}

// Sixteen hex digits nobody can guess.
std::string unpredictableSuffix() {
    unsigned char bytes[8] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t now = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (now < 0 && errno != EINTR) break;
        if (now > 0) got += static_cast<std::size_t>(now);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

// The copy in the making, in the destination folder: unnamed (O_TMPFILE) where the file
// system can, else under a hidden name that nobody can foresee, made exclusively. Either way
// a half-made copy never carries the final name and never meets another file.
class pendingCopy {
public:
    pendingCopy(int folder, const std::string& finalName) : folder(folder) {
        fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) return;
        for (int attempt = 0; attempt < 100; ++attempt) {
            name = "." + finalName + "." + unpredictableSuffix() + ".part";
            fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0 || errno != EEXIST) break;
        }
        if (fd < 0) name.clear();
    }
    ~pendingCopy() {
        if (fd >= 0) ::close(fd);
    }
    pendingCopy(const pendingCopy&) = delete;
    pendingCopy& operator=(const pendingCopy&) = delete;

    int get() const { return fd; }

    // Gives the flushed copy its final name, never replacing a file: -1 with errno when it
    // cannot (EEXIST: the name is taken).
    int place(const std::string& finalName) {
        if (name.empty()) {
            if (::linkat(fd, "", folder, finalName.c_str(), AT_EMPTY_PATH) == 0) return 0;
            // Linking by the descriptor itself needs a capability; its /proc name does not.
            if (errno != ENOENT && errno != EPERM) return -1;
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            return ::linkat(AT_FDCWD, self.c_str(), folder, finalName.c_str(), AT_SYMLINK_FOLLOW);
        }
        if (placeWithoutReplacing(folder, name.c_str(), folder, finalName.c_str()) == 0) {
            name.clear();
            return 0;
        }
        if (errno != EOPNOTSUPP) return -1;
        // The name is claimed by an empty file of this copy's own, which the copy then takes the
        // place of: whatever else may stand there is never replaced.
        const int claim =
            ::openat(folder, finalName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (claim < 0) return -1;
        ::close(claim);
        if (::renameat(folder, name.c_str(), folder, finalName.c_str()) == 0) {
            name.clear();
            return 0;
        }
        const int failure = errno;
        if (::unlinkat(folder, finalName.c_str(), 0) != 0) claimLeft = true;
        errno = failure;
        return -1;
    }

    // Removes a named copy that did not get its final name; what cannot be removed is told
    // in error (appended), with where it stays.
    void discard(const std::string& finalName, std::string& error) {
        if (claimLeft) error += "; an empty file stays at " + inFolder(finalName);
        if (name.empty() || ::unlinkat(folder, name.c_str(), 0) == 0) return;
        error += "; the unfinished copy stays at " + inFolder(name) + " (" + systemError(errno) + ")";
    }

    // Closes now, so that a failing close (a delayed write error) is seen.
    int close() {
        const int result = ::close(fd);
        fd = -1;
        return result;
    }

private:
    std::string inFolder(const std::string& entry) const {
        const std::optional<fs::path> where = platform::descriptorPath(folder);
        return ((where ? *where : fs::path("the destination folder")) / entry).string();
    }

    int folder;
    int fd = -1;
    std::string name;  // empty for an unnamed copy, and once placed
    bool claimLeft = false;
};

// Fills out with the contents and times of in, gives it the mode of a file the user saves and
// gives it to owner, then flushes it.
bool writeCopy(int in, const struct stat& status, int out, const platform::FileOwner& owner, std::string& error) {
    const timespec times[2] = {status.st_atim, status.st_mtim};
    if (!copyContents(in, out, error)) return false;
    if (::fchmod(out, platform::savedFileMode()) != 0 || ::futimens(out, times) != 0 ||
        (owner.change && ::fchown(out, owner.uid, owner.gid) != 0 && !platform::ownershipUnsupported(errno)) ||
        ::fsync(out) != 0) {
        error = systemError(errno);
        return false;
    }
    return true;
}

// The copy is made in the destination folder unnamed or under a hidden name, and given its
// name when complete; a copy that fails part-way is removed again.
bool copyAcross(const fs::path& source, int folder, const std::string& name, const platform::FileOwner& owner,
                std::string& error) {
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (in.get() < 0 || ::fstat(in.get(), &status) != 0) {
        error = systemError(errno);
        return false;
    }
    // Copying a large file only to find the name taken would be wasted; the final placement
    // refuses a name taken meanwhile all the same.
    struct stat existing {};
    if (::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        error = systemError(EEXIST);
        return false;
    }
    pendingCopy copy(folder, name);
    if (copy.get() < 0) {
        error = systemError(errno);
        return false;
    }
    bool ok = writeCopy(in.get(), status, copy.get(), owner, error);
    if (ok && copy.place(name) != 0) {
        error = systemError(errno);
        ok = false;
    }
    if (ok && copy.close() != 0) {
        error = systemError(errno);
        ::unlinkat(folder, name.c_str(), 0);
        ok = false;
    }
    if (!ok) {
        copy.discard(name, error);
        return false;
    }
    if (::fsync(folder) != 0) {
        error = systemError(errno);
        // The name may not survive a crash: keep the source as the one safe copy.
        ::unlinkat(folder, name.c_str(), 0);
        return false;
    }
    // The copy is complete and on disk; a source that cannot be removed only stays behind.
    ::unlink(source.c_str());
    return true;
}

// The levels of a card's folder path as plain names.
std::vector<std::string> cardFolderLevels(const std::string& folder) {
    std::vector<std::string> levels;
    for (std::size_t from = 0; from < folder.size();) {
        const std::size_t slash = std::min(folder.find('/', from), folder.size());
        const std::string level = plainCardName(std::string_view(folder).substr(from, slash - from));
        levels.push_back(level.empty() ? "_" : level);
        from = slash + 1;
    }
    return levels;
}

// The folder of these levels under the destination, made in user's name where it is missing,
// held open (never followed through a link); -1 with error set when it cannot be.
int openCardFolder(int destinationFd, const std::vector<std::string>& levels, const platform::InvokingUser& user,
                   std::string& error) {
    int at = ::fcntl(destinationFd, F_DUPFD_CLOEXEC, 0);
    for (std::size_t i = 0; at >= 0 && i < levels.size(); ++i) {
        const std::string& level = levels[i];
        int next = ::openat(at, level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            const int made = platform::createFolderAtAsUser(user, at, level);
            if (made != 0 && made != EEXIST) errno = made;
            next = made == 0 || made == EEXIST
                       ? ::openat(at, level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                       : -1;
        }
        if (next < 0) error = systemError(errno);
        ::close(at);
        at = next;
    }
    if (at < 0 && error.empty()) error = systemError(errno);
    return at;
}

// The n-th name for a file named name: name itself, then "stem (n).ext".
std::string numberedName(const std::string& name, int n) {
    if (n == 1) return name;
    const std::size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    return stem + " (" + std::to_string(n) + ")" + (hasExtension ? name.substr(dot) : "");
}

constexpr int kMostNumbered = 10000;

// Moves the record's file into its card folder under its card name, numbered past names taken;
// the name under the destination, or empty with error set.
std::string moveAsOnCard(const fs::path& source, const FoundFileRecord& record, int destinationFd,
                         const platform::FileOwner& owner, const platform::InvokingUser& user, std::string& error) {
    std::string name = plainCardName(record.cardName);
    if (name.empty()) name = record.filename;
    const std::vector<std::string> levels = cardFolderLevels(record.cardFolder);
    const int folder = openCardFolder(destinationFd, levels, user, error);
    if (folder < 0) return {};
    FileDescriptor held(folder);
    const std::string taken = systemError(EEXIST);
    for (int n = 1; n <= kMostNumbered; ++n) {
        const std::string candidate = numberedName(name, n);
        struct stat existing {};
        if (::fstatat(folder, candidate.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) continue;
        error.clear();
        if (moveWithoutReplacing(source, folder, candidate, owner, error)) {
            std::string under;
            for (const std::string& level : levels) under += level + "/";
            return under + candidate;
        }
        if (error != taken) return {};  // taken meanwhile: the next number
    }
    error = taken;
    return {};
}

}  // namespace

std::string plainCardName(std::string_view name) {
    std::string plain(name);
    for (char& c : plain) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || byte < 0x20 || byte == 0x7F) c = '_';
    }
    return platform::isPlainName(plain) ? plain : std::string();
}

bool moveWithoutReplacing(const fs::path& source, int folderFd, const std::string& name,
                          const platform::FileOwner& owner, std::string& error) {
    if (!platform::isPlainName(name)) {
        error = "not a plain file name";
        return false;
    }
    // O_NONBLOCK: a fifo planted in its place is opened without waiting for a writer, and refused.
    FileDescriptor file(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (file.get() < 0 && errno == ELOOP) {
        error = "not a regular file";
        return false;
    }
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0) {
        error = systemError(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        error = "not a regular file";
        return false;
    }
    // Given away, and readable as the user's own files are (the store's files are private to
    // the run), before it appears at the target, so that the user never sees it as root's.
    if (owner.change && ::fchown(file.get(), owner.uid, owner.gid) != 0 && !platform::ownershipUnsupported(errno)) {
        error = systemError(errno);
        return false;
    }
    // A source that cannot be changed (on a read-only file system) cannot be renamed either: it
    // is copied, and the copy gets the mode.
    ::fchmod(file.get(), platform::savedFileMode());
    if (placeWithoutReplacing(AT_FDCWD, source.c_str(), folderFd, name.c_str()) == 0) return true;
    // Across file systems, or on one that can neither rename without replacing nor link.
    if (errno == EXDEV || errno == EOPNOTSUPP) return copyAcross(source, folderFd, name, owner, error);
    error = systemError(errno);
    return false;
}

TransferOutcome transferChosenFiles(const foundFileList& tableData, const fs::path& store, int destinationFd,
                                    const platform::FileOwner& owner, const TransferProgressFn& progress,
                                    const TransferNaming& naming, const std::atomic<bool>* stop) {
    TransferOutcome outcome;
    outcome.chosen = tableData.selectedCount();
    std::size_t handled = 0;
    const std::string stopped = platform::localized("transfer_stopped");
    for (const FoundFileRecord& record : tableData.records()) {
        if (record.recover != 1) continue;
        struct stat status {};
        if (stop && *stop) {
            // Not started: the file stays where it is, and is counted as not moved.
            if (platform::isPlainName(record.filename) && ::lstat((store / record.filename).c_str(), &status) != 0 &&
                errno == ENOENT)
                outcome.missing.push_back(record.filename);
            else
                outcome.failed.push_back({record.filename, stopped});
        } else if (!platform::isPlainName(record.filename)) {
            outcome.failed.push_back({record.filename, "not a plain file name"});
        } else {
            const fs::path source = store / record.filename;
            std::string error;
            if (::lstat(source.c_str(), &status) != 0 && errno == ENOENT) {
                outcome.missing.push_back(record.filename);
            } else if (naming.asOnCard && !record.cardName.empty()) {
                const std::string moved = moveAsOnCard(source, record, destinationFd, owner, naming.user, error);
                if (!moved.empty())
                    outcome.moved.push_back(moved);
                else
                    outcome.failed.push_back({record.filename, error});
            } else if (moveWithoutReplacing(source, destinationFd, record.filename, owner, error)) {
                outcome.moved.push_back(record.filename);
            } else {
                outcome.failed.push_back({record.filename, error});
            }
        }
        ++handled;
        if (progress) progress(handled, outcome.chosen);
    }
    return outcome;
}

TransferOutcome refuseChosenFiles(const foundFileList& tableData, const fs::path& store, const std::string& refused) {
    TransferOutcome outcome;
    outcome.refused = refused;
    outcome.chosen = tableData.selectedCount();
    for (const FoundFileRecord& record : tableData.records()) {
        if (record.recover != 1) continue;
        struct stat status {};
        if (platform::isPlainName(record.filename) && ::lstat((store / record.filename).c_str(), &status) != 0 &&
            errno == ENOENT)
            outcome.missing.push_back(record.filename);
        else
            outcome.failed.push_back({record.filename, refused});
    }
    return outcome;
}

bool setFilesAside(const fs::path& store, const std::vector<std::string>& names, const platform::FileOwner& owner,
                   fs::path& folder, std::string& error) {
    const std::optional<fs::path> made = makeRunStore(store.parent_path(), error);
    if (!made) return false;
    folder = *made;
    FileDescriptor from(::open(store.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    FileDescriptor into(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    bool allMoved = from.get() >= 0 && into.get() >= 0;
    if (!allMoved) error = folder.string() + ": " + systemError(errno);
    // Beside the store, on its file system: each file is renamed, never copied.
    for (const std::string& name : names) {
        if (!allMoved) break;
        if (!platform::isPlainName(name)) {
            error = name + ": not a plain file name";
            allMoved = false;
        } else if (placeWithoutReplacing(from.get(), name.c_str(), into.get(), name.c_str()) != 0) {
            error = name + ": " + systemError(errno);
            allMoved = false;
        }
    }
    std::string problem;
    if (!disownRunStore(folder, problem) || (owner.change && !giveTempStoreTo(folder, owner.uid, owner.gid, problem))) {
        if (allMoved) error = problem;
        allMoved = false;
    }
    return allMoved;
}

void SavedPlaces::add(const std::string& folder, std::size_t count) {
    if (count == 0) return;
    for (auto& [known, taken] : folders)
        if (known == folder) {
            taken += count;
            return;
        }
    folders.emplace_back(folder, count);
}

std::size_t SavedPlaces::total() const {
    std::size_t sum = 0;
    for (const auto& place : folders) sum += place.second;
    return sum;
}

std::string savedPlacesText(const SavedPlaces& saved, const std::string& lastFolder) {
    std::string text = platform::localized("recovered_files_saved") + " " + std::to_string(saved.total()) + "\n";
    if (saved.folders.size() <= 1)
        return text + platform::localized("recovered_files_save") + " " +
               (saved.folders.empty() ? lastFolder : saved.folders.front().first);
    text += platform::localized("recovered_files_save_several");
    for (const auto& [folder, count] : saved.folders) text += "\n" + folder + ": " + std::to_string(count);
    return text;
}
