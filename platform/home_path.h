#pragma once
// A leading "~" in a path the user typed stands for the invoking user's home folder.
#include <filesystem>
#include <string>

namespace platform {

// "~" and "~/..." expand to the invoking user's home; any other text is returned as it is
// ("~name" is not expanded: the program never looks up other users' homes on request).
std::filesystem::path expandHome(const std::string& text);

}  // namespace platform
