/*
 * Reads to the end of the stream rather than asking for a size, which proc files report as zero.
 */
#include "platform/whole_file.h"

#include <fstream>
#include <iterator>

namespace platform {

std::optional<std::string> readWholeFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace platform
