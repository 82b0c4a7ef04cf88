#pragma once
// A leading "~" in a path the user typed stands for the invoking user's home folder.
#include <filesystem>
#include <string>

namespace platform {

// "~" and "~/..." expand to home; any other text is returned as it is ("~name" is not
// expanded: the program never looks up other users' homes on request).
std::string expandHome(const std::string& text, const std::filesystem::path& home);
// The same with the invoking user's home.
std::string expandHome(const std::string& text);

}  // namespace platform
