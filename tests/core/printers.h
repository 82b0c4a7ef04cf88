/*
 * Each overload writes one record on a single line: the type's name, then its fields in braces,
 * each with its label. Text fields go through testing::PrintToString, so they look as GoogleTest
 * prints such a value on its own, while numbers and flags are streamed as they are. A file ending
 * is shown by fileEndingText, both alone and inside a found file's record.
 */
#pragma once
// GoogleTest printers for the records the tests compare, so that a failing comparison
// shows each field by name instead of a dump of the object's bytes. Found by argument-
// dependent lookup: include this header in a test file that compares these records.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

#include "catalogue/format_record.h"
#include "devices/drive_list.h"
#include "devices/volume_record.h"
#include "scan/found_file_record.h"
#include "scan/scan_sink.h"

inline void PrintTo(FileEnding ending, std::ostream* os) { *os << fileEndingText(ending); }

inline void PrintTo(const DriveItem& item, std::ostream* os) {
    *os << "DriveItem{title " << testing::PrintToString(item.title) << ", tag " << item.tag << ", enabled "
        << item.enabled << ", bold " << item.bold << "}";
}

// The whole-disk flag is named when it is set and left out otherwise, so the conditional also
// supplies the closing brace.
inline void PrintTo(const VolumeRecord& volume, std::ostream* os) {
    *os << "VolumeRecord{name " << testing::PrintToString(volume.name) << ", path "
        << testing::PrintToString(volume.path) << (volume.wholeDisk ? ", whole disk}" : "}");
}

inline void PrintTo(const FoundFileRecord& record, std::ostream* os) {
    *os << "FoundFileRecord{number " << record.number << ", filename " << testing::PrintToString(record.filename)
        << ", filesize " << testing::PrintToString(record.filesize) << ", property "
        << testing::PrintToString(record.property) << ", extension " << testing::PrintToString(record.extension)
        << ", recover " << record.recover << ", firstSector " << record.firstSector << ", sizeBytes "
        << record.sizeBytes << ", ending " << fileEndingText(record.ending) << ", unreadableSectors "
        << record.unreadableSectors << "}";
}

inline void PrintTo(const FormatRecord& format, std::ostream* os) {
    *os << "FormatRecord{id " << format.id << ", category " << format.category << ", extension "
        << testing::PrintToString(format.extension) << ", memo " << testing::PrintToString(format.memo) << ", header";
    // An empty header prints nothing after the word "header".
    for (std::uint8_t byte : format.header) {
        char hex[4];
        // A space, two digits and the terminator fill the four chars exactly: byte 0x0A gives "
        // 0A". A uint8_t cannot need a third digit.
        std::snprintf(hex, sizeof hex, " %02X", byte);
        *os << hex;
    }
    *os << "}";
}

inline void PrintTo(const ScanProgress& progress, std::ostream* os) {
    *os << "ScanProgress{sectorsScanned " << progress.sectorsScanned << ", blockCount " << progress.blockCount
        << ", badSectors " << progress.badSectors << ", remainingSeconds " << progress.remainingSeconds
        << ", notReadSectors " << progress.notReadSectors << "}";
}
