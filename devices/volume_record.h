#pragma once
// One entry of the drive list.
#include <string>
#include <vector>

struct VolumeRecord {
    std::string name;        // shown in the drive pop-up after two blanks
    std::string path;        // device node ("/dev/sdb1") or disk image file path
    bool wholeDisk = false;  // a physical drive: the window offers to image it before the scan

    bool operator==(const VolumeRecord&) const = default;
};

using VolumeList = std::vector<VolumeRecord>;
