#pragma once
// The found files of the current scan and the user's choice of those to keep.
// Main thread only: the scan thread's records are handed over to the main thread
// before they are appended here.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "scan/found_file_record.h"

class foundFileList {
public:
    const std::vector<FoundFileRecord>& records() const { return tableData; }
    std::size_t count() const { return tableData.size(); }
    const FoundFileRecord& at(std::size_t row) const { return tableData.at(row); }

    void append(const FoundFileRecord& record) { tableData.push_back(record); }
    void clear() { tableData.clear(); }
    // Puts record in the place of the one with its number, keeping that one's selection; its
    // index, or nothing when no record has that number.
    std::optional<std::size_t> replace(const FoundFileRecord& record);

    // The first record named filename gets recover = flag; false when none is named so.
    bool setRecoverByName(std::string_view filename, int flag);
    // The records at these indexes (a preview page in the table's order); others are ignored.
    void setRecoverAt(const std::vector<std::size_t>& rows, int flag);
    // Every record.
    void setRecoverAll(int flag);
    // Records whose recover is 1.
    std::size_t selectedCount() const;

private:
    std::vector<FoundFileRecord> tableData;
};
