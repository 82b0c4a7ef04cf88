#pragma once
// One carved file of the current scan.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How a carved file came to its end.
enum class FileEnding {
    nextHeader,       // the next sector that starts a chosen type
    deviceEnd,        // the end of the device
    fileSystemLimit,  // the store's file system took no more of it (a file-size limit)
    format,           // where its format says it ends
    ceiling,          // the most a file of its type may hold, with no end found before
    // Its structure lay in a sector that could not be read, so its format's end was not followed:
    unreadableNextHeader,  // it ends at the next header
    unreadableCeiling,     // it ends at its type's ceiling
    deviceLost,            // the device stopped answering (a card pulled out) while it was carved
    cardEntry,             // not carved: the card's folder entry gave its clusters and size
    // Where its format says it ends, put together from two runs of the card: it was cut by
    // another file, and the sectors behind that file went on with it.
    formatReassembled,
};

// "next header", "device end", "file-system limit", "format", "ceiling",
// "next header, structure unreadable", "ceiling, structure unreadable", "device lost",
// "card's folder entry", "format, reassembled".
std::string_view fileEndingText(FileEnding ending);

struct FoundFileRecord {
    int number = 0;         // from 1, the number in its name
    std::string filename;   // name in the temporary store, e.g. File0001.JPG
    std::string filesize;   // size text, e.g. "150 kB"
    std::string property;   // EXIF summary or verdict for JPG, empty otherwise
    std::string extension;  // of the type that started the file
    int recover = 1;        // 1: chosen for transfer

    // Facts beside the keyed entries; no table column is identified by them.
    std::uint64_t firstSector = 0;  // where the file starts on the device
    std::uint64_t sizeBytes = 0;    // the bytes carved
    FileEnding ending = FileEnding::nextHeader;
    std::uint64_t unreadableSectors = 0;  // its sectors that could not be read: zero-filled in place
    // What the card's file system still says of it, where an entry names it (see
    // filesystem/card_matching.h): its name, the folder that holds it ("DCIM/100CANON"; "" the
    // root) and its last change as the card stored it. Texts from the card: hostile.
    std::string cardName{};
    std::string cardFolder{};
    std::string cardTime{};

    // The value under one of the keys "number", "filename", "filesize", "property",
    // "extension", "recover", "card" (table columns are identified by these keys);
    // nothing for any other key. "card": the folder and name on the card and its time,
    // "DCIM/100CANON/IMG_0001.JPG  2021-03-04 05:06:08"; empty when no entry names it.
    std::optional<std::string> value(std::string_view key) const;

    // A copy with another selection flag (records are values: a change replaces the record).
    FoundFileRecord withRecover(int flag) const {
        FoundFileRecord copy = *this;
        copy.recover = flag;
        return copy;
    }

    bool operator==(const FoundFileRecord&) const = default;
};

// The name of a carved file in the store: "File0042.JPG".
std::string carvedFileName(int number, const std::string& extension);
