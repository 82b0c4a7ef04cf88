/*
 * Overwrites the caller's value with a constant; the system is not asked.
 */
#include "platform/version.h"

namespace platform {

bool osVersion(OsVersion& version) {
    version = OsVersion{10, 15};
    return true;
}

}  // namespace platform
