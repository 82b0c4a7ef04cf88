#pragma once
// Whether writing into a destination folder would write onto the drive being scanned.
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

#include "platform/device_settings.h"

// The chosen drive is told by what it is, never by the text of its name: sourceFd is an
// open descriptor of it (a block device or a disk image file), examined with fstat, so that
// a link to the device, another spelling of its path, a second device node or a hard link
// or bind mount of the image are all the same source.
// For a device: true when the destination's file system lies on the same physical disk:
// the same device, a partition of the chosen disk, the disk of a chosen partition or
// another partition of it (writing to the card being recovered is refused as a whole),
// also through mapped devices (an encrypted or LVM volume on it).
// For a disk image: true when the destination is the image itself or its file system lives
// inside that image (a loop device whose backing file is the same file); writing next to
// the image file does not touch it.
// A destination that does not exist yet is judged by its nearest existing parent, where it
// would be made. False when the destination's file system cannot be identified (stat
// fails, overlay) or sourceFd cannot be examined.
bool writesOntoSource(const std::filesystem::path& destination, int sourceFd,
                      const platform::DeviceSettings& settings = platform::deviceSettings());

// The same test for a destination file system with the device number destinationDevice,
// the source described by its fstat result.
bool writesOntoSource(dev_t destinationDevice, const struct stat& source,
                      const platform::DeviceSettings& settings = platform::deviceSettings());
