#pragma once
// Whether writing into a destination folder would write onto the drive being scanned.
#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

#include "platform/device_settings.h"

// Why a destination is refused: it lies on the source, or what lies under it cannot be told
// (and so it might).
enum class OntoSource { yes, cannotTell };

// The chosen drive is told by what it is, never by the text of its name: sourceFd is an
// open descriptor of it (a block device or a disk image file), examined with fstat, so that
// a link to the device, another spelling of its path, a second device node or a hard link
// or bind mount of the image are all the same source.
//
// The destination's file system is followed down to what holds its data, as the mount table
// (/proc/self/mountinfo) tells it:
// - a block device: the same physical disk as a chosen device is the source (the device, a
//   partition of the chosen disk, the disk of a chosen partition or another partition of it),
//   also through mapped devices (an encrypted or LVM volume on it); a loop device is judged
//   by its backing file;
// - an overlay: by its upper and work folders, where its writes go;
// - a mount whose source names a file (ntfs-3g on an image, a FUSE archive), a block device
//   or a folder (bindfs): by what it names; a file is the source when it is the chosen image
//   or the backing file of a chosen loop device, else it is judged by where it lies;
// - memory (tmpfs, ramfs) and network file systems of another machine hold nothing of it;
// - a bind mount is judged as any other mount of its file system (the same device number).
// Anything else cannot be told. A destination that does not exist yet is judged by its
// nearest existing parent, where it would be made; a destination that is the source file
// itself is on it. Nothing when writing there leaves the source alone, also when the
// source is neither a block device nor a regular file (nothing to compare).
std::optional<OntoSource> writesOntoSource(const std::filesystem::path& destination, int sourceFd,
                                           const platform::DeviceSettings& settings = platform::deviceSettings());

// The same test for a folder held open as folderFd (its file system found through the
// descriptor itself), the source described by its fstat result.
std::optional<OntoSource> folderWritesOntoSource(int folderFd, const struct stat& source,
                                                 const platform::DeviceSettings& settings = platform::deviceSettings());

// The same test for a destination file system with the device number destinationDevice.
std::optional<OntoSource> writesOntoSource(dev_t destinationDevice, const struct stat& source,
                                           const platform::DeviceSettings& settings = platform::deviceSettings());
