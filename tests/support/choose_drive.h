#pragma once
// Choosing a drive on the scan options page as a user does, for the window suites.
#include <filesystem>

class controller;

namespace testSupport {

// How the drive to choose is listed: a card can be listed both as a physical drive and as a
// disk image.
enum class ListedAs { either, physicalDrive, diskImage };

// Selects the drive pop-up's item for the drive with this path; false when it is not listed.
bool chooseDrive(controller& c, const std::filesystem::path& path, ListedAs listed = ListedAs::either);

}  // namespace testSupport
