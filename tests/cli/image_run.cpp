/*
 * Has the carver make an image of a source, and reads the block numbers that ddrescuelog prints
 * for its map into a set.
 */
#include "image_run.h"

#include <sstream>

namespace fs = std::filesystem;

CarverResult makeImage(const fs::path& source, const fs::path& image, std::vector<std::string> options) {
    std::vector<std::string> args{"--image", image.string()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(source.string());
    return runCarver(args);
}

std::optional<std::set<std::uint64_t>> listedBlocks(const fs::path& map, const std::string& statuses) {
    // The statuses join the option in one argument. With -b512, byte 1024 of the source is block
    // 2.
    const auto out = runTool({"ddrescuelog", "-l" + statuses, "-b512", map.string()});
    if (!out) return std::nullopt;
    std::set<std::uint64_t> blocks;
    std::istringstream lines(*out);
    for (std::uint64_t block; lines >> block;) blocks.insert(block);
    return blocks;
}

bool ddrescuelogThere() { return runTool({"ddrescuelog", "--version"}).has_value(); }
