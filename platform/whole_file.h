#pragma once
// Reading a small text file of the system (mountinfo, a sysfs attribute) in one go.
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The file's whole content; nullopt when it cannot be opened (errno tells why).
std::optional<std::string> readWholeFile(const std::filesystem::path& file);

}  // namespace platform
