// The parsers of the old disk utility's plain-text "info" and "list" output.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "devices/disk_text.h"
#include "fuzz_check.h"

// Gives the same text to both parsers. The volume info is either an empty object or one of five
// keys, so its fields are looked up only when it is not empty; the disk listing must hold its
// array whatever the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const DeviceInfo info = parseVolumeInfoText(text);
    FUZZ_CHECK(info.is_object());
    if (!info.empty()) {
        FUZZ_CHECK(info.size() == 5);
        FUZZ_CHECK(info["DeviceNode"].get<std::string>().find('/') == std::string::npos);
        FUZZ_CHECK(info["Ejectable"] == 0 || info["Ejectable"] == 1);
    }
    const DiskListing listing = parseVolumesText(text);
    FUZZ_CHECK(listing.size() == 1 && listing["WholeDisks"].is_array());
    for (const auto& disk : listing["WholeDisks"]) FUZZ_CHECK(!disk.get<std::string>().empty());
    return 0;
}
