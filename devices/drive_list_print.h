#pragma once
// The drive list as text, for `kelvarion-carve --list-drives`.
#include <ostream>

#include "devices/drive_list.h"

// One line per pop-up item: the prompt and the headings by their titles, each drive by its
// title ("  " and the name), a tab and its path. Control characters in names and paths are
// written as escapes (\n, \t, \xHH) so that a label cannot break the lines or drive the
// terminal.
void printDriveList(std::ostream& out, const DriveList& list);
