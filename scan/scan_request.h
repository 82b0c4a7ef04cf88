#pragma once
// What a scan in the window is asked to do, as the options page left it: built by the
// wizard's stage machine once its checks before a scan have passed, so that the scan reads
// no widget of that page.
#include <string>

#include "catalogue/format_record.h"
#include "devices/volume_record.h"

struct ScanRequest {
    VolumeRecord volume;      // the chosen drive; an empty path when none is chosen
    std::string driveTitle;   // its title as the drive pop-up shows it
    std::string typesTitle;   // the types looked for, as the options page names them
    std::string destination;  // the destination folder as typed (a leading ~ not yet expanded)
    FormatList types;         // the records to look for
};
