#pragma once
// One road into imaging, for the window and the carver alike: the source is opened read-only
// and measured, the image and its map are checked and opened (made anew, or opened again to
// go on) for the invoking user, and the read policy is chosen. The callers only tell a problem
// in their own words and run the copy.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "devices/device_geometry.h"
#include "devices/disk_procs.h"
#include "devices/sector_reader.h"
#include "imaging/imaging.h"
#include "imaging/imaging_target.h"

// What the user chose to image, and where.
struct ImagingChoice {
    std::string source;                          // the drive or disk image
    std::filesystem::path image;                 // the image file
    std::optional<std::filesystem::path> map{};  // its map; beside the image (defaultMapPath) when absent
    ReadChoice read{};
};

enum class ImagingRefusal {
    sourceNotOpened,  // the source could not be opened for reading (error; the device layer has said why)
    notImageable,     // the source opened but holds no sectors to copy (kNotScannable)
    targetRefused,    // the image or map cannot be used (reason, from openImagingTarget)
};

struct ImagingProblem {
    ImagingRefusal refusal = ImagingRefusal::sourceNotOpened;
    std::string source;
    int error = 0;       // sourceNotOpened: errno of the failed open, 0 where the device layer refused it
    std::string reason;  // targetRefused
};

// A copy ready to run. It holds the source open (close it with dProcs.driveClose once the copy
// has ended) and the image open for writing (the caller closes target.imageFd). Not moved once
// its setup has been made: the setup saves the map through target.
struct ImagingSession {
    int sourceFd = -1;
    DeviceGeometry geometry;
    std::filesystem::path mapPath;
    ImagingTarget target;
    ReadPolicy policy;
    std::string settingProblem;  // a setting of the environment that was not valid and not taken

    // The copy's setup, with the map saved into target at the copy's default interval.
    ImagingSetup setup(std::function<void(const ImagingProgress&)> progress) const;
};

// Opens the chosen source and the image and map; nothing, with the problem, when one of them
// cannot be used (the source is then closed again).
std::optional<ImagingSession> openImagingSession(const ImagingChoice& choice, diskProcs& dProcs,
                                                 ImagingProblem& problem);
