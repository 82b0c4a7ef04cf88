#pragma once
// The destination folder rules of the wizard: the default destination, its text, and the
// message of a refused one (the folder is made for the user by platform/user_access). No
// window toolkit here.
#include <ctime>
#include <filesystem>
#include <string>

// "<home>/Documents/Kelvarion/<%Y%m%d%H%M>/" for the local time when.
std::string defaultDestination(const std::filesystem::path& home, std::time_t when);

// Empty and "." components and redundant separators removed, ".." resolved, no trailing
// separator (the root stays "/").
std::filesystem::path standardisePath(const std::string& path);

// Where the folder picker opens: the destination's nearest existing folder, else home (never
// the program's working folder). destination is expanded from "~" with home.
std::filesystem::path pickerStartFolder(const std::string& destination, const std::filesystem::path& home);

// The text of the alert for a destination that cannot be made or used: the texts and the
// path joined as  <text> "<path>" <text2> <the error in words> (<errno>)  (by concatenation:
// the path is never a format).
std::string unusableDestinationMessage(const std::string& text, const std::string& path, const std::string& text2,
                                       int error);
