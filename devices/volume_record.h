#pragma once
// One entry of the drive list.
#include <string>
#include <vector>

struct VolumeRecord {
    std::string name;  // shown in the drive pop-up after two blanks
    std::string path;  // device node ("/dev/sdb1") or disk image file path

    bool operator==(const VolumeRecord&) const = default;
};

using VolumeList = std::vector<VolumeRecord>;
