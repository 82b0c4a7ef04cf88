/*
 * Turns parts of a carved file's record into text: the value behind a column key, the wording of
 * an ending, and the store name built from a number and an extension.
 */
#include "scan/found_file_record.h"

#include <cstdio>

std::optional<std::string> FoundFileRecord::value(std::string_view key) const {
    if (key == "number") return std::to_string(number);
    if (key == "filename") return filename;
    if (key == "filesize") return filesize;
    if (key == "property") return property;
    if (key == "extension") return extension;
    if (key == "recover") return std::to_string(recover);
    if (key == "card") {
        // An unmatched file still gives a value, an empty one; nullopt is kept for keys that do
        // not exist.
        if (cardName.empty()) return std::string();
        std::string text = cardFolder.empty() ? cardName : cardFolder + "/" + cardName;
        if (!cardTime.empty()) text += "  " + cardTime;
        return text;
    }
    return std::nullopt;
}

std::string_view fileEndingText(FileEnding ending) {
    switch (ending) {
        case FileEnding::nextHeader: return "next header";
        case FileEnding::deviceEnd: return "device end";
        case FileEnding::fileSystemLimit: return "file-system limit";
        case FileEnding::format: return "format";
        case FileEnding::ceiling: return "ceiling";
        case FileEnding::unreadableNextHeader: return "next header, structure unreadable";
        case FileEnding::unreadableCeiling: return "ceiling, structure unreadable";
        case FileEnding::deviceLost: return "device lost";
        case FileEnding::cardEntry: return "card's folder entry";
        case FileEnding::formatReassembled: return "format, reassembled";
    }
    // Reached only by a value outside the enumerators. Without a default label, a compiler can
    // warn when a new ending has no case.
    return "next header";
}

std::string carvedFileName(int number, const std::string& extension) {
    char digits[16];
    // Pads but never cuts: 42 gives 0042, 12345 stays 12345.
    std::snprintf(digits, sizeof digits, "%04d", number);
    return "File" + std::string(digits) + "." + extension;
}
