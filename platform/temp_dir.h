#pragma once
// The user's temporary folder.
#include <filesystem>

namespace platform {

// $TMPDIR when it is set to an absolute path, else /var/tmp (disk-backed: /tmp is often a
// RAM-backed tmpfs, too small for a card's worth of carved files).
std::filesystem::path temporaryDirectory();

}  // namespace platform
