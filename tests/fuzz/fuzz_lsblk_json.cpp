// The mapping of lsblk's JSON to the drive list's dictionaries, on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "devices/disk_queries.h"
#include "fuzz_check.h"

namespace {
const std::filesystem::path kSysfs = KELVARION_FIXTURES_DIR "/sysfs/machine";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<DiskListing> listing = diskListingFromLsblk(text);
    if (!listing) {
        FUZZ_CHECK(!deviceInfoFromLsblk(text, "sdb", kSysfs));
        FUZZ_CHECK(!driveIdentityFromLsblk(text, 8, 16));
        return 0;
    }
    // The serial and model that an image's card fingerprint records.
    driveIdentityFromLsblk(text, 8, 16);
    FUZZ_CHECK(listing->is_object() && (*listing)["WholeDisks"].is_array());
    // Ask for every listed disk, and for names the tree may hold further down.
    for (const auto& name : (*listing)["WholeDisks"]) {
        FUZZ_CHECK(name.is_string());
        const std::string disk = name.get<std::string>();
        for (const std::string& asked : {disk, disk + "1", disk + "p1"}) {
            if (const std::optional<DeviceInfo> info = deviceInfoFromLsblk(text, asked, kSysfs)) {
                FUZZ_CHECK(info->is_object());
                FUZZ_CHECK((*info)["DeviceNode"].is_string());
                FUZZ_CHECK((*info)["Ejectable"] == 0 || (*info)["Ejectable"] == 1);
                info->dump();  // the drive list shows these texts
            }
        }
    }
    deviceInfoFromLsblk(text, "mmcblk0p1", kSysfs);
    return 0;
}
