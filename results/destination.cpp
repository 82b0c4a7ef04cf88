#include "results/destination.h"

#include <sys/stat.h>

#include <system_error>

std::string defaultDestination(const std::filesystem::path& home, std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M", &local);
    return home.string() + "/Documents/Kelvarion/" + stamp + "/";
}

std::filesystem::path standardisePath(const std::string& path) {
    std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
    std::string text = normal.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

namespace {

bool isDirectory(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

bool makeOne(const std::filesystem::path& path, const FileOwner& owner,
             std::vector<std::filesystem::path>& created) {
    if (mkdir(path.c_str(), 0777) != 0) return false;
    std::string error;
    giveToOwner(path, owner, error);
    created.push_back(path);
    return true;
}

}  // namespace

std::vector<std::filesystem::path> createFolder(const std::filesystem::path& folder, const FileOwner& owner) {
    std::vector<std::filesystem::path> created;
    if (folder.empty() || isDirectory(folder)) return created;
    if (makeOne(folder, owner, created)) return created;
    std::filesystem::path prefix;
    for (const std::filesystem::path& component : folder) {
        prefix /= component;
        if (!isDirectory(prefix)) makeOne(prefix, owner, created);
    }
    return created;
}

std::string unusableDestinationMessage(const std::string& text, const std::string& path,
                                       const std::string& text2, int error) {
    return text + " \"" + path + "\" " + text2 + " " + std::to_string(error);
}
