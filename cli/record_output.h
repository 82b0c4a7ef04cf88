#pragma once
// How kelvarion-carve writes its results on standard output.
#include <string>
#include <string_view>
#include <vector>

#include "devices/storage_info.h"
#include "scan/carving_loop.h"
#include "scan/found_file_record.h"

// A field for a tab-separated line: valid UTF-8 with bidirectional controls neutralised
// (platform::validCardText); tabs, line breaks and other control characters become blanks.
std::string tabField(std::string_view text);

// number, filename, filesize, property, extension, first sector, size in bytes and how the
// file ended ("next header", "device end", "file-system limit"), separated by tabs, with a
// line end; then the name, folder and time on the card (empty until an entry names the file: a
// file named at the scan's end gets its line again, whole).
std::string recordLine(const FoundFileRecord& record);

// The whole result as one JSON document (with a line end): the device description, the
// records (with first_sector, size_bytes and ended beside the keyed entries), sectors scanned, bad sectors and how the
// scan ended. The records' texts are given as platform::validCardText gives them: EXIF texts are whatever
// the camera (or whoever made the card) wrote.
std::string resultJson(const StorageInfo& storage, const std::vector<FoundFileRecord>& records,
                       const ScanOutcome& outcome);
