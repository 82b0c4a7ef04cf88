/*
 * Writes a drive list to a stream, one item per line; titles and paths both pass through one
 * escaping helper, so the only raw tabs and newlines are the separators.
 */
#include "devices/drive_list_print.h"

#include <cstdio>
#include <string>

namespace {

std::string printable(const std::string& s) {
    std::string out;
    // Read as unsigned char so that UTF-8 bytes from 0x80 up do not turn negative and count as
    // control characters.
    for (unsigned char c : s) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

void printDriveList(std::ostream& out, const DriveList& list) {
    for (const DriveItem& item : list.items) {
        out << printable(item.title);
        if (item.tag >= 0 && static_cast<std::size_t>(item.tag) < list.volumes.size())
            out << '\t' << printable(list.volumes[item.tag].path);
        out << '\n';
    }
}
