#pragma once
// The operating-system version that version-dependent decisions are made on.
// Linux offers what the newest macOS branches need, so it reports itself as 10.15.

namespace platform {

struct OsVersion {
    int major = 10;
    int minor = 15;
};

// Fails (returns false) only when the platform cannot tell; Linux always can.
bool osVersion(OsVersion& version);

}  // namespace platform
