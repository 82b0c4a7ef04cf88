#pragma once
// Where the image of a failing drive goes: the image file and its map, checked, created or
// opened again to resume. Nothing a user already has is overwritten: a new image and map are
// created exclusively and never through a link, an existing image is used only when its map
// names it, and neither may lie on the drive being imaged.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "devices/device_geometry.h"
#include "results/transfer.h"
#include "scan/imaging_map.h"

struct ImagingTarget {
    int imageFd = -1;  // open for writing, the source's size; the caller closes it
    ImagingMap map;
    bool resumed = false;  // the image and map were there: the copy goes on where it stopped
};

// How many bytes a copy of the open source takes: a block device's sectors, a disk image file
// to its last byte (a partial last sector too); nothing for anything else.
std::optional<std::uint64_t> imagingSourceBytes(int sourceFd, const DeviceGeometry& geometry);

// The map beside an image when none is given: CARD.img -> CARD.img.map.
std::filesystem::path defaultMapPath(const std::filesystem::path& image);

// Checks and opens the image and map for a copy of the source (sourceFd, open; sourceBytes
// long). Refused, with the reason in problem: an image that exists without a map naming it,
// a map without its image or of a source of another size, an image whose copied sectors are
// not the source's (begun from another drive), either lying on the source (the
// same-drive test on sourceFd), a folder that is not there, a link or anything but a regular
// file, and a file system with less free space than the image still needs. New files are
// given to owner.
std::optional<ImagingTarget> openImagingTarget(const std::filesystem::path& image, const std::filesystem::path& map,
                                               int sourceFd, std::uint64_t sourceBytes, const std::string& sourceName,
                                               const FileOwner& owner, std::string& problem);

// Replaces the map at mapPath atomically: the new text goes into a new file beside it, flushed,
// given to owner, renamed over the old map, and the folder is flushed, so that after a crash or
// power cut the map is the old one or the new one, whole.
bool saveImagingMap(const std::filesystem::path& mapPath, const ImagingMap& map, const std::string& sourceName,
                    const FileOwner& owner, std::string& error);
