#pragma once
// Which redraw help the window needs on an operating-system version: on 10.9 and later
// a once-a-second timer redraws the progress widgets; on 10.15 and later it redraws the
// found-file table as well.
#include "platform/version.h"

struct RedrawFlags {
    int RedrawNeeded = 0;
    int RedrawTableNeeded = 0;
    bool operator==(const RedrawFlags&) const = default;
};

constexpr RedrawFlags redrawFlagsFor(platform::OsVersion v) {
    const bool from10_9 = v.major > 10 || (v.major == 10 && v.minor > 8);
    const bool from10_15 = v.major > 10 || (v.major == 10 && v.minor > 14);
    return {from10_9 ? 1 : 0, from10_15 ? 1 : 0};
}
