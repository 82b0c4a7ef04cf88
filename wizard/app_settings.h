#pragma once
// The window program's settings. The system stores no preferences: its settings come
// from the environment, so that an installation or a demo can set them.
//   KELVARION_WEBSITE      base address of the web site that the link pages live on
//   KELVARION_DISK_IMAGES  disk image files to list in the drive pop-up from the start,
//                          separated by ":" (the built-in sample card, for example)
#include <filesystem>
#include <string>
#include <vector>

inline constexpr const char* kDefaultWebsite = "https://www.kelvarion.com";

struct AppSettings {
    std::string website = kDefaultWebsite;  // no trailing "/"
    std::vector<std::string> diskImages;
    std::filesystem::path resources;      // string table, signature database, images
    std::filesystem::path tempStore;      // the temporary store of the carved files
    std::filesystem::path previewHelper;  // KelvarionPreview, beside the main program
};

// From given values (nullptr = variable not set): empty entries of the image list are
// skipped; a trailing "/" of the address is dropped.
AppSettings appSettingsFrom(const char* website, const char* diskImages, std::filesystem::path resources,
                            std::filesystem::path tempStore);
// From the environment, with the bundle's resources and a new private temporary store in
// the user's temporary folder (makeRunStore): one per run of the program. The stores of
// earlier runs that ended without removing theirs are removed first (removeStaleRunStores).
AppSettings appSettingsFromEnvironment();
