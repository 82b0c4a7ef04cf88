#pragma once
// Whole files as byte strings, the names in a folder and a folder held open, for tests.
#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/held_folder.h"

inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// The file names in folder, sorted.
inline std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A folder held open, as the transfer takes its destination.
inline platform::HeldFolder heldFolder(const std::filesystem::path& folder) {
    return platform::HeldFolder(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}
