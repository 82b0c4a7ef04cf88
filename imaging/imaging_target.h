#pragma once
// Where the image of a failing drive goes: the image file and its map, checked, created or
// opened again to resume. Nothing a user already has is overwritten: a new image and map are
// created exclusively and never through a link, an existing image is used only when its map
// names it, and neither may lie on the drive being imaged. The folders of the image and map
// are held open from their check on, and everything is made in them through their
// descriptors: a folder swapped for a link afterwards receives nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "devices/device_geometry.h"
#include "imaging/imaging_map.h"
#include "platform/file_owner.h"
#include "platform/held_folder.h"

struct ImagingTarget {
    int imageFd = -1;  // open for writing, the source's size; the caller closes it
    ImagingMap map;
    bool resumed = false;            // the image and map were there: the copy goes on where it stopped
    platform::HeldFolder mapFolder;  // the map's folder
    std::string mapName;             // the map's name in it
    std::string sourceName;          // told in the map's comments
    platform::FileOwner owner;       // whose the map is
};

// How many bytes a copy of the open source takes: a block device's sectors, a disk image file
// to its last byte (a partial last sector too); nothing for anything else.
std::optional<std::uint64_t> imagingSourceBytes(int sourceFd, const DeviceGeometry& geometry);

// The map beside an image when none is given: CARD.img -> CARD.img.map.
std::filesystem::path defaultMapPath(const std::filesystem::path& image);

// Checks and opens the image and map for a copy of the source (sourceFd, open; sourceBytes
// long). Their folders are held from their real paths, opened without following a link.
// Refused, with the reason in problem: a folder that is not there, a folder that the invoking
// user could not write in (when the program runs for another user), either file lying on the
// source or where it cannot be told whether it does (the same-drive test, on the held folders
// and files), a link or anything but a regular file, and a file system with less free space
// than the image still needs. To go on, the image and map that are there must both be the
// invoking user's (or root's), writable by no one else, with no other link, the map must name
// the image, be of a source of this size and hold the fingerprint of the card taken when the
// copy began, and the source must still be that card (its fingerprint, and sectors sampled
// across what is copied, compared with it): all of which is checked on the files before
// anything of the source is read. A new image's map records the card's fingerprint. New files
// are given to owner.
std::optional<ImagingTarget> openImagingTarget(const std::filesystem::path& image, const std::filesystem::path& map,
                                               int sourceFd, std::uint64_t sourceBytes, const std::string& sourceName,
                                               const platform::FileOwner& owner, std::string& problem);

// Replaces the target's map atomically: the new text goes into a new file of a name no one can
// foretell, made exclusively in the map's folder, flushed, given to the owner, renamed over the
// old map, and the folder is flushed, so that after a crash or power cut the map is the old one
// or the new one, whole.
bool saveImagingMap(const ImagingTarget& target, const ImagingMap& map, std::string& error);
