#include "wizard/app_settings.h"

#include <cstdlib>
#include <sstream>

#include "platform/bundle.h"
#include "platform/diagnostics.h"
#include "platform/temp_dir.h"
#include "results/preview_client.h"
#include "store/temp_store.h"

AppSettings appSettingsFrom(const char* website, const char* diskImages, std::filesystem::path resources,
                            std::filesystem::path tempStore) {
    AppSettings settings;
    if (website && *website) settings.website = website;
    while (settings.website.size() > 1 && settings.website.back() == '/') settings.website.pop_back();
    if (diskImages) {
        std::istringstream list(diskImages);
        for (std::string entry; std::getline(list, entry, ':');)
            if (!entry.empty()) settings.diskImages.push_back(entry);
    }
    settings.previewHelper = previewHelperBeside(resources);
    settings.resources = std::move(resources);
    settings.tempStore = std::move(tempStore);
    return settings;
}

AppSettings appSettingsFromEnvironment() {
    // The stores that runs which ended without cleaning up left behind go first.
    const StaleStoreSweep sweep = removeStaleRunStores(platform::temporaryDirectory());
    for (const std::filesystem::path& removed : sweep.removed)
        platform::systemDiagnostics().log("removed the temporary store " + removed.string() + " of an ended run");
    for (const std::string& problem : sweep.problems) platform::systemDiagnostics().log(problem);
    // This run's own store: made now, removed at termination. When none can be made the
    // path stays empty and the scan tells why it cannot store its files.
    std::string error;
    std::optional<std::filesystem::path> store = makeRunStore(platform::temporaryDirectory(), error);
    if (!store) platform::systemDiagnostics().log(error);
    return appSettingsFrom(std::getenv("KELVARION_WEBSITE"), std::getenv("KELVARION_DISK_IMAGES"),
                           platform::resourcesPath(), store.value_or(std::filesystem::path()));
}
