#pragma once
// One carved file of the current scan.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct FoundFileRecord {
    int number = 0;          // from 1, the number in its name
    std::string filename;    // name in the temporary store, e.g. File0001.JPG
    std::string filesize;    // size text, e.g. "150 kB"
    std::string property;    // EXIF summary or verdict for JPG, empty otherwise
    std::string extension;   // of the type that started the file
    int recover = 1;         // 1: chosen for transfer

    // The value under one of the keys "number", "filename", "filesize", "property",
    // "extension", "recover" (table columns are identified by these keys);
    // nothing for any other key.
    std::optional<std::string> value(std::string_view key) const;

    // A copy with another selection flag (records are values: a change replaces the record).
    FoundFileRecord withRecover(int flag) const {
        FoundFileRecord copy = *this;
        copy.recover = flag;
        return copy;
    }

    bool operator==(const FoundFileRecord&) const = default;
};
