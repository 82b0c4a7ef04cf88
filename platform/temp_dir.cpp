/*
 * Checks only that $TMPDIR begins with a slash, not that the folder exists.
 */
#include "platform/temp_dir.h"

#include <cstdlib>

namespace platform {

std::filesystem::path temporaryDirectory() {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && tmpdir[0] == '/') return tmpdir;
    return "/var/tmp";
}

}  // namespace platform
