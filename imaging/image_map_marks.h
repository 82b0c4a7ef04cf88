#pragma once
// What the map beside a disk image says of its sectors, for a scan of the image: the areas
// the copy found bad or never read are zeros in the image, not what the card held there, and
// the scan marks the files that hold them as a scan of the card itself does.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "devices/sector_reader.h"

// The bad ('-': bad) and untried or passed-over ('?', '*', '/': not read) areas of the map
// IMAGE.map beside a disk image, in order. Nothing, with problem left empty, when the image is
// no regular file or has no map beside it; nothing with the reason in problem when the map is
// not a regular file, cannot be read or parsed, or is of a source of another size than the
// image.
std::optional<std::vector<KnownUnreadable>> imageMapUnreadable(const std::filesystem::path& image,
                                                               std::string& problem);
