#pragma once
// Whether a JPEG put together from runs of the device decodes cleanly, read through the scan's
// reader a little at a time: libjpeg-turbo decodes it at an eighth of its size (every
// coefficient is still decoded), and a warning of corrupt data, a table or marker out of place,
// data that ends before the image is whole or runs on past it all mean that the runs do not make
// the file. Memory stays flat: a small read buffer and, for a progressive JPEG, the
// coefficients libjpeg keeps, up to a bound past which the check fails.
#include <cstdint>
#include <vector>

#include "devices/device_reader.h"

struct deviceRun {
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;
};

bool jpegDecodesCleanly(DeviceReader& reader, int fd, const std::vector<deviceRun>& runs);
