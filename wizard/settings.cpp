/*
 * Builds the settings from two environment variables and the platform's folders, with the parsing
 * kept apart from the reading of the environment.
 */
#include "wizard/settings.h"

#include <cstdlib>
#include <sstream>

#include "platform/bundle.h"
#include "scan/temp_store.h"

AppSettings appSettingsFrom(const char* website, const char* diskImages,
                            std::filesystem::path resources, std::filesystem::path tempStore) {
    AppSettings settings;
    // Null or empty keeps the default. Trailing slashes are then cut, but never the last
    // character: "a//" becomes "a", "/" stays.
    if (website && *website) settings.website = website;
    while (settings.website.size() > 1 && settings.website.back() == '/') settings.website.pop_back();
    if (diskImages) {
        std::istringstream list(diskImages);
        // Order is kept: "a::b:" gives a, b.
        for (std::string entry; std::getline(list, entry, ':');)
            if (!entry.empty()) settings.diskImages.push_back(entry);
    }
    settings.resources = std::move(resources);
    settings.tempStore = std::move(tempStore);
    return settings;
}

AppSettings appSettingsFromEnvironment() {
    return appSettingsFrom(std::getenv("KELVARION_WEBSITE"), std::getenv("KELVARION_DISK_IMAGES"),
                           platform::resourcesPath(), tempStorePath());
}
