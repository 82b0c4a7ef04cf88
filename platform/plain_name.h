#pragma once
// Names that come from outside (a sysfs listing, the signature database, a found-file
// record) and are joined to a folder's path.
#include <string_view>

namespace platform {

// One path component that names an entry inside the folder it is joined to: not empty, not
// "." or "..", no '/' and no NUL (which would cut the name short at the system call).
inline bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace platform
