#include "results/transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/invoking_user.h"
#include "platform/plain_name.h"
#include "platform/write_all.h"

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
    // Closes now, so that a failing close (a delayed write error) is seen.
    int close() {
        int result = ::close(fd);
        fd = -1;
        return result;
    }

private:
    int fd;
};

// Puts from in place at to, failing when to exists. Where the file system cannot rename
// without replacing, a hard link refuses an existing name just as well. Where it can do
// neither (exFAT and other FUSE file systems), fails with EOPNOTSUPP.
int placeWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EPERM || errno == ENOSYS) errno = EOPNOTSUPP;
        return -1;
    }
    ::unlink(from.c_str());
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

bool syncFolder(const fs::path& folder, std::string& error) {
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || ::fsync(dir.get()) != 0) {
        error = systemError(errno);
        return false;
    }
    return true;
}

fs::path folderOf(const fs::path& target) {
    fs::path folder = target.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

// A new file under a hidden name in folder, created exclusively, so that a half-made copy
// never carries the final name and never meets another file.
int createHiddenCopy(const fs::path& folder, const fs::path& finalName, fs::path& created) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        created = folder / ("." + finalName.string() + "." + std::to_string(::getpid()) + "." +
                            std::to_string(counter++) + ".part");
        int fd = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Tries placing without replacing on an empty file of its own in folder: 0 where the file
// system can, -1 with EOPNOTSUPP where it cannot, -1 with another errno where the folder
// cannot be written.
int tryPlacingIn(const fs::path& folder, const fs::path& finalName) {
    fs::path trial;
    const int made = createHiddenCopy(folder, finalName, trial);
    if (made < 0) return -1;
    ::close(made);
    const fs::path placed = trial.string() + ".placed";
    const int result = placeWithoutReplacing(trial, placed);
    const int err = errno;
    ::unlink(result == 0 ? placed.c_str() : trial.c_str());
    errno = err;
    return result;
}

// Fills out with the contents, permissions and times of in and gives it to owner, then
// flushes and closes it.
bool writeCopy(int in, const struct stat& status, FileDescriptor& out, const FileOwner& owner, std::string& error) {
    const timespec times[2] = {status.st_atim, status.st_mtim};
    bool ok = copyContents(in, out.get(), error);
    if (ok && (::fchmod(out.get(), status.st_mode & 0777) != 0 || ::futimens(out.get(), times) != 0 ||
               (owner.change && ::fchown(out.get(), owner.uid, owner.gid) != 0 && !ownershipUnsupported(errno)) ||
               ::fsync(out.get()) != 0)) {
        error = systemError(errno);
        ok = false;
    }
    if (out.close() != 0 && ok) {
        error = systemError(errno);
        ok = false;
    }
    return ok;
}

// The copy is made under a hidden name and put in place when complete. Where the file
// system cannot put it in place without replacing, the final name itself is created
// exclusively and the copy made into it; a copy that fails part-way is removed again.
bool copyAcross(const fs::path& source, const fs::path& target, const FileOwner& owner, std::string& error) {
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (in.get() < 0 || ::fstat(in.get(), &status) != 0) {
        error = systemError(errno);
        return false;
    }
    // Copying a large file only to find the name taken would be wasted; the final placement
    // or the exclusive creation refuses a name taken meanwhile all the same.
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0) {
        error = systemError(EEXIST);
        return false;
    }
    const fs::path folder = folderOf(target);
    const bool hidden = tryPlacingIn(folder, target.filename()) == 0;
    if (!hidden && errno != EOPNOTSUPP) {
        error = systemError(errno);
        return false;
    }
    fs::path copy = target;
    FileDescriptor out(hidden ? createHiddenCopy(folder, target.filename(), copy)
                              : ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        error = systemError(errno);
        return false;
    }
    bool ok = writeCopy(in.get(), status, out, owner, error);
    if (ok && hidden && placeWithoutReplacing(copy, target) != 0) {
        error = systemError(errno);
        ok = false;
    }
    if (!ok) {
        ::unlink(copy.c_str());
        return false;
    }
    if (!syncFolder(folder, error)) {
        // The name may not survive a crash: keep the source as the one safe copy.
        ::unlink(target.c_str());
        return false;
    }
    // The copy is complete and on disk; a source that cannot be removed only stays behind.
    ::unlink(source.c_str());
    return true;
}

}  // namespace

bool ownershipUnsupported(int err) { return err == EPERM || err == EINVAL || err == EOPNOTSUPP; }

FileOwner ownerForInvokingUser() {
    const platform::InvokingUser user = platform::invokingUser();
    FileOwner owner;
    owner.change = user.elevated && user.uid != ::geteuid();
    owner.uid = user.uid;
    owner.gid = user.gid;
    return owner;
}

bool giveToOwner(const fs::path& path, const FileOwner& owner, std::string& error) {
    if (!owner.change) return true;
    if (::lchown(path.c_str(), owner.uid, owner.gid) == 0) return true;
    error = systemError(errno);
    return false;
}

bool moveWithoutReplacing(const fs::path& source, const fs::path& target, const FileOwner& owner, std::string& error) {
    struct stat status {};
    if (::lstat(source.c_str(), &status) != 0) {
        error = systemError(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        error = "not a regular file";
        return false;
    }
    // Given away before it appears at the target, so that the user never sees it as root's.
    if (owner.change && ::lchown(source.c_str(), owner.uid, owner.gid) != 0 && !ownershipUnsupported(errno)) {
        error = systemError(errno);
        return false;
    }
    if (placeWithoutReplacing(source, target) == 0) return true;
    // Across file systems, or on one that can neither rename without replacing nor link.
    if (errno == EXDEV || errno == EOPNOTSUPP) return copyAcross(source, target, owner, error);
    error = systemError(errno);
    return false;
}

TransferOutcome transferChosenFiles(const foundFileList& tableData, const fs::path& store, const fs::path& destination,
                                    const FileOwner& owner, const TransferProgressFn& progress) {
    TransferOutcome outcome;
    outcome.chosen = tableData.selectedCount();
    std::size_t handled = 0;
    for (const FoundFileRecord& record : tableData.records()) {
        if (record.recover != 1) continue;
        if (!platform::isPlainName(record.filename)) {
            outcome.failed.push_back({record.filename, "not a plain file name"});
        } else {
            const fs::path source = store / record.filename;
            struct stat status {};
            std::string error;
            if (::lstat(source.c_str(), &status) != 0 && errno == ENOENT)
                outcome.missing.push_back(record.filename);
            else if (moveWithoutReplacing(source, destination / record.filename, owner, error))
                outcome.moved.push_back(record.filename);
            else
                outcome.failed.push_back({record.filename, error});
        }
        ++handled;
        if (progress) progress(handled, outcome.chosen);
    }
    return outcome;
}
