#include "results/destination.h"

#include <cstring>
#include <system_error>

#include "platform/home_path.h"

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

}  // namespace

std::filesystem::path pickerStartFolder(const std::string& destination, const std::filesystem::path& home) {
    const std::string expanded = platform::expandHome(destination, home);
    if (expanded.empty() || expanded.front() != '/') return home;
    for (std::filesystem::path folder = standardisePath(expanded);; folder = folder.parent_path()) {
        if (isDirectory(folder)) return folder;
        if (folder == folder.parent_path()) return home;
    }
}

std::string unusableDestinationMessage(const std::string& text, const std::string& path, const std::string& text2,
                                       int error) {
    return text + " \"" + path + "\" " + text2 + " " + std::strerror(error) + " (" + std::to_string(error) + ")";
}
