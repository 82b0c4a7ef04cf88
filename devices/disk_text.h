#pragma once
// The old disk utility's plain-text output, read into the dictionaries of the drive list's
// queries (devices/disk_queries.h says which keys they hold).
#include <string_view>

#include <nlohmann/json.hpp>

using DeviceInfo = nlohmann::json;   // always an object
using DiskListing = nlohmann::json;  // always an object

// Plain-text "info" output: "DeviceNode" (last path component), "VolumeName", "MediaType",
// "Protocol", "Ejectable"; the last device block wins; empty output gives an empty object.
DeviceInfo parseVolumeInfoText(std::string_view text);
// Plain-text "list" output: {"WholeDisks": [every word after a "/dev/"]}.
DiskListing parseVolumesText(std::string_view text);
