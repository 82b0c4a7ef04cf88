#pragma once
// kelvarion-carve --image for the carver's tests, and its map as ddrescuelog reads it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "carver_run.h"

// kelvarion-carve --image IMAGE [options] SOURCE, run to its end.
CarverResult makeImage(const std::filesystem::path& source, const std::filesystem::path& image,
                       std::vector<std::string> options = {});

// The blocks of 512 bytes that ddrescuelog lists with one of the statuses; nothing when it
// cannot read the map.
std::optional<std::set<std::uint64_t>> listedBlocks(const std::filesystem::path& map, const std::string& statuses);

bool ddrescuelogThere();

#define SKIP_UNLESS_DDRESCUELOG()                                                                     \
    do {                                                                                              \
        if (!ddrescuelogThere()) GTEST_SKIP() << "ddrescuelog is missing (Debian package gddrescue)"; \
    } while (0)
