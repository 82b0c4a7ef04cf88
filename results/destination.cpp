/*
 * Builds the default destination and checks a chosen one in two stages. holdDestination resolves
 * the links and opens the folder; destinationProblem later tests that open folder, so a path that
 * has come to lead elsewhere is noticed. The CheckedDestination carries the open folder and the
 * source drive's stat from one to the other. The remaining functions tidy paths and word the
 * alerts.
 */
#include "results/destination.h"

#include <cstring>
#include <system_error>

#include "platform/home_path.h"
#include "platform/localized.h"
#include "platform/user_access.h"

std::string defaultDestination(const std::filesystem::path& home, std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M", &local);
    return home.string() + "/Documents/Kelvarion/" + stamp + "/";
}

std::filesystem::path standardisePath(const std::string& path) {
    std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
    // Normalising keeps a trailing slash: "/a/b/../c/" becomes "/a/c/" and only the loop below
    // makes it "/a/c".
    std::string text = normal.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

namespace {

bool isDirectory(const std::filesystem::path& path) {
    std::error_code ec;
    // With the error code, a folder that cannot be examined counts as no directory instead of
    // throwing.
    return std::filesystem::is_directory(path, ec);
}

}  // namespace

std::filesystem::path pickerStartFolder(const std::string& destination, const std::filesystem::path& home) {
    const std::string expanded = platform::expandHome(destination, home);
    // A relative path would be looked up from the working folder, so it falls back to home, as an
    // empty one does.
    if (expanded.empty() || expanded.front() != '/') return home;
    // Climbs one parent at a time: if only "/a" exists, "/a/b/c" is tried, then "/a/b", then "/a".
    for (std::filesystem::path folder = standardisePath(expanded);; folder = folder.parent_path()) {
        if (isDirectory(folder)) return folder;
        // The root is its own parent, so the climb must stop here or never end.
        if (folder == folder.parent_path()) return home;
    }
}

std::string unusableDestinationMessage(const std::string& text, const std::string& path, const std::string& text2,
                                       int error) {
    return text + " \"" + path + "\" " + text2 + " " + std::strerror(error) + " (" + std::to_string(error) + ")";
}

std::string sameDriveMessage(OntoSource onSource, const std::string& path) {
    if (onSource == OntoSource::yes) return platform::localized("dest_warning");
    return platform::localized("dest_cannot_tell") + " \"" + path + "\" " + platform::localized("dest_cannot_tell2");
}

std::string userAccessMessage(const std::string& path, const platform::InvokingUser& user, int error) {
    return unusableDestinationMessage(
        platform::localized("ignoring_cache"), path,
        platform::localized("dest_no_access") + " " + user.name + ". " + platform::localized("dest_no_access2"), error);
}

std::optional<CheckedDestination> holdDestination(const std::string& folder, std::optional<struct stat> source,
                                                  int& error) {
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(folder, ec);
    if (ec) {
        error = ec.value();
        return std::nullopt;
    }
    platform::HeldFolder held(platform::openFolderWithoutLinks(real));
    if (!held.isOpen()) {
        // errno is read at once, before another call can change it.
        error = errno;
        return std::nullopt;
    }
    error = 0;
    // Keeps the folder as given, not the resolved path, so that later checks and alerts use the
    // user's own path.
    return CheckedDestination{folder, std::move(held), source};
}

std::optional<std::string> destinationProblem(const CheckedDestination& destination,
                                              const platform::InvokingUser& user) {
    const std::string path = destination.path.string();
    if (!destination.folder.isAt(destination.path))
        return platform::localized("ignoring_cache") + " \"" + path + "\" " + platform::localized("dest_changed");
    // Without a source there is nothing to compare; an empty result from the comparison lets the
    // check go on.
    if (destination.source)
        if (const std::optional<OntoSource> onSource =
                folderWritesOntoSource(destination.folder.fd(), *destination.source))
            return sameDriveMessage(*onSource, path);
    if (const int error = platform::userFolderAccessAt(user, destination.folder.fd(), destination.path); error != 0)
        return userAccessMessage(path, user, error);
    return std::nullopt;
}
