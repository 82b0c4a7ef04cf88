#pragma once
// File dialogs that are the invoking user's: the program runs elevated for them, so a dialog
// left to itself would offer root's home and places (and a native one would ask root's session
// for them).
#include <filesystem>

class QFileDialog;

// Makes dialog Qt's own (an elevated program has no session portal for a native one), opened
// at start, with the invoking user's places in its side bar: their home and its usual folders,
// the drives mounted for them, and the computer's root.
void showUsersPlaces(QFileDialog* dialog, const std::filesystem::path& start);
