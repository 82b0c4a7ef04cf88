/*
 * Turns the OUTDIR argument into an open, checked folder. prepareOutputFolder resolves the path,
 * walks up to the deepest part that exists, opens that and judges it, and only then makes the
 * missing folders one by one below the held descriptor. Every check and creation after the opening
 * goes through a descriptor rather than the path, so renaming or swapping a folder meanwhile
 * cannot redirect it. A refusal returns nothing and puts its reason in problem.
 */
#include "cli/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "devices/same_drive.h"

namespace {

namespace fs = std::filesystem;

std::string systemText(int error) { return std::strerror(error); }

// The checks of a folder that was there, through its descriptor.
std::optional<std::string> existingFolderProblem(const platform::HeldFolder& folder, const std::string& name) {
    struct stat info {};
    if (fstat(folder.fd(), &info) != 0) return "cannot examine OUTDIR " + name + ": " + systemText(errno);
    std::error_code ec;
    // Listed through the descriptor, so the entries are those of the folder held, not of whatever
    // its path names by now.
    fs::directory_iterator entries(folder.throughDescriptor(), ec);
    if (ec) return "cannot read OUTDIR " + name + ": " + ec.message();
    if (entries != fs::directory_iterator())
        return "OUTDIR " + name + " is not empty; give a new or empty folder (nothing in it is touched)";
    if (info.st_uid != geteuid())
        return "OUTDIR " + name + " belongs to another user; give a new folder, it will be created";
    return std::nullopt;
}

// A source that cannot be examined counts as cannotTell and is refused too: only an answer other
// than yes and cannotTell lets the folder pass.
std::optional<std::string> sameDriveProblem(const platform::HeldFolder& folder, int sourceFd, const std::string& name) {
    struct stat source {};
    const std::optional<OntoSource> onSource =
        fstat(sourceFd, &source) == 0 ? folderWritesOntoSource(folder.fd(), source) : OntoSource::cannotTell;
    if (onSource == OntoSource::yes)
        return "OUTDIR " + name + " lies on the device being scanned: choose a folder on another drive";
    if (onSource == OntoSource::cannotTell)
        return "cannot tell whether OUTDIR " + name +
               " lies on the card (nothing says what holds its file system): choose a folder on another drive";
    return std::nullopt;
}

}  // namespace

std::optional<OutputFolder> prepareOutputFolder(const fs::path& outdir, int sourceFd, std::string& problem) {
    const std::string name = outdir.string();
    std::error_code ec;
    // The real path: the files are carved into the folder that a link names.
    const fs::path absolute = fs::absolute(outdir, ec);
    // Resolves links in the part that exists and keeps the missing rest as written, which is why
    // OUTDIR need not be there yet.
    const fs::path real = ec ? fs::path() : fs::weakly_canonical(absolute, ec);
    if (ec) {
        problem = "cannot resolve OUTDIR " + name + ": " + ec.message();
        return std::nullopt;
    }
    // What is there of it, and the folders still to be made.
    fs::path existing = real;
    std::vector<fs::path> missing;
    struct stat info {};
    // Climbs until something exists. For /a/b/c with only /a there, existing ends as /a and
    // missing as b, c, in the order they are to be made. Only ENOENT continues the climb; any
    // other error, or reaching the root, refuses the folder.
    while (lstat(existing.c_str(), &info) != 0) {
        if (errno != ENOENT || !existing.has_relative_path()) {
            problem = "cannot examine OUTDIR " + name + ": " + systemText(errno);
            return std::nullopt;
        }
        missing.insert(missing.begin(), existing.filename());
        existing = existing.parent_path();
    }
    platform::HeldFolder folder(platform::openFolderWithoutLinks(existing));
    if (!folder.isOpen()) {
        // Saved at once, since building the message may itself change errno.
        const int error = errno;
        problem = missing.empty() && error == ENOTDIR ? "OUTDIR " + name + " is not a folder"
                                                      : "cannot open OUTDIR " + name + ": " + systemText(error);
        return std::nullopt;
    }
    if (missing.empty()) {
        if (auto why = existingFolderProblem(folder, name)) {
            problem = *why;
            return std::nullopt;
        }
    }
    // Judged before anything is made: making the folder on the card would already write onto it.
    if (auto why = sameDriveProblem(folder, sourceFd, name)) {
        problem = *why;
        return std::nullopt;
    }
    // After the loop this tells about the last component only: whether OUTDIR itself was made here
    // or was already there.
    bool madeLast = false;
    for (const fs::path& component : missing) {
        // EEXIST is accepted, as another process may have made the folder since the climb; the
        // open below then decides whether it is usable.
        madeLast = mkdirat(folder.fd(), component.c_str(), 0777) == 0;
        if (!madeLast && errno != EEXIST) {
            problem = "cannot create OUTDIR " + name + ": " + systemText(errno);
            return std::nullopt;
        }
        // O_NOFOLLOW and O_DIRECTORY make this fail if a link or a plain file has taken the name.
        platform::HeldFolder next(
            openat(folder.fd(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.isOpen()) {
            problem = "cannot create OUTDIR " + name + ": " + systemText(errno);
            return std::nullopt;
        }
        // Steps down one level: the next component is made inside this folder, and after the last
        // one folder holds OUTDIR itself.
        folder = std::move(next);
    }
    // Someone else's folder made under the same name meanwhile is not taken as new.
    if (!missing.empty() && !madeLast) {
        if (auto why = existingFolderProblem(folder, name)) {
            problem = *why;
            return std::nullopt;
        }
    }
    return OutputFolder{real, std::move(folder)};
}

fs::path carvedInto(const OutputFolder& outdir) { return outdir.folder.currentPath().value_or(outdir.path); }
