#pragma once
// The destination folder rules of the wizard: the default destination, its text, and the
// message of a refused one (the folder is made for the user by platform/user_access); the
// folder held from its check on, and checked again before the files are moved into it. No
// window toolkit here.
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "devices/same_drive.h"
#include "platform/held_folder.h"
#include "platform/invoking_user.h"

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

// The alert for a destination (or nearest existing folder of it) that lies on the scanned
// drive, or of which that cannot be told.
std::string sameDriveMessage(OntoSource onSource, const std::string& path);

// The alert for a destination that the invoking user cannot enter or write (error: errno).
std::string userAccessMessage(const std::string& path, const platform::InvokingUser& user, int error);

// A destination folder as it was checked before a scan: held open from the check on, so that
// the files are moved into that very folder, with what it was checked against.
struct CheckedDestination {
    std::filesystem::path path;  // as the user gave it (links and all): where the user will look for the files
    platform::HeldFolder folder;
    std::optional<struct stat> source;  // the scanned drive as fstat described it; none: no drive to compare
};

// Holds the existing folder: links in it are followed once, here, to its real path, which is
// then opened without following any link on the way (so that a folder swapped meanwhile is
// refused, not followed). Nothing with the errno in error when it cannot be held.
std::optional<CheckedDestination> holdDestination(const std::string& folder, std::optional<struct stat> source,
                                                  int& error);

// Whether the held destination may take the files now, checked on the folder itself: its path
// still leads to it (where the user will look), it does not lie on the scanned drive and that
// can be told, and user can enter it and write in it. The alert's text, or nothing when it may.
std::optional<std::string> destinationProblem(const CheckedDestination& destination,
                                              const platform::InvokingUser& user);
