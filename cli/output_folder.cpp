#include "cli/output_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "devices/same_drive.h"

namespace {

namespace fs = std::filesystem;

// The folder itself when it exists, else its nearest existing parent: the file system
// that the carved files will land on.
fs::path existingAncestor(const fs::path& folder) {
    fs::path candidate = fs::absolute(folder);
    std::error_code ec;
    while (!fs::exists(candidate, ec) && candidate.has_relative_path()) candidate = candidate.parent_path();
    return candidate;
}

std::optional<std::string> existingFolderProblem(const fs::path& folder) {
    const std::string name = folder.string();
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) return "cannot examine OUTDIR " + name + ": " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode)) return "OUTDIR " + name + " is not a folder";
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    if (ec) return "cannot read OUTDIR " + name + ": " + ec.message();
    if (entries != fs::directory_iterator())
        return "OUTDIR " + name + " is not empty; give a new or empty folder (nothing in it is touched)";
    if (info.st_uid != geteuid())
        return "OUTDIR " + name + " belongs to another user; give a new folder, it will be created";
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> prepareOutputFolder(const fs::path& outdir, int sourceFd, std::string& problem) {
    std::error_code ec;
    const bool existed = fs::exists(outdir, ec);
    if (ec) {
        problem = "cannot examine OUTDIR " + outdir.string() + ": " + ec.message();
        return std::nullopt;
    }
    if (existed) {
        if (auto why = existingFolderProblem(outdir)) {
            problem = *why;
            return std::nullopt;
        }
    }
    if (writesOntoSource(existingAncestor(outdir), sourceFd)) {
        problem = "OUTDIR " + outdir.string() + " lies on the device being scanned: choose a folder on another drive";
        return std::nullopt;
    }
    if (!existed && !fs::create_directories(outdir, ec) && ec) {
        problem = "cannot create OUTDIR " + outdir.string() + ": " + ec.message();
        return std::nullopt;
    }
    // The real path: the files are carved into the folder that a link names.
    fs::path real = fs::canonical(outdir, ec);
    if (ec) {
        problem = "cannot resolve OUTDIR " + outdir.string() + ": " + ec.message();
        return std::nullopt;
    }
    return real;
}
