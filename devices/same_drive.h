#pragma once
// Whether writing into a destination folder would write onto the drive being scanned.
#include <filesystem>
#include <string>

#include <sys/types.h>

#include "platform/device_settings.h"

// destination: an existing folder. source: the chosen drive's path, a device node
// (/dev/sdb, /dev/sdb1, /dev/dm-0) or a disk image file.
// For a device: true when the destination's file system lies on the same physical disk:
// the same device, a partition of the chosen disk, the disk of a chosen partition or
// another partition of it (writing to the card being recovered is refused as a whole),
// also through mapped devices (an encrypted or LVM volume on it).
// For a disk image: true only when the destination's file system lives inside that image
// (a loop device backed by it); writing next to the image file does not touch it.
// False when the destination's file system cannot be identified (stat fails, overlay).
bool writesOntoSource(const std::filesystem::path& destination, const std::string& source,
                      const platform::DeviceSettings& settings = platform::deviceSettings());

// The same test for a destination file system with the device number destinationDevice.
bool writesOntoSource(dev_t destinationDevice, const std::string& source,
                      const platform::DeviceSettings& settings = platform::deviceSettings());
