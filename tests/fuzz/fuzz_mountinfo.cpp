// The parser of /proc/self/mountinfo, on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "devices/mount_info.h"
#include "fuzz_check.h"

namespace {
// Parses the text, bounds the number of lines accounted for, then asks for each mount's device
// name.
const std::filesystem::path kSysfs = KELVARION_FIXTURES_DIR "/sysfs/machine";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    int badLines = -1;
    const std::vector<MountEntry> mounts = parseMountInfo(text, &badLines);
    FUZZ_CHECK(badLines >= 0);
    // Allows one line per two bytes, plus a last one without a newline: 5 bytes give at most 3.
    FUZZ_CHECK(mounts.size() + static_cast<std::size_t>(badLines) <= size / 2 + 1);
    for (const MountEntry& mount : mounts) mountDeviceName(mount, kSysfs);
    return 0;
}
