/*
 * Looks up and rewrites rows of one vector of records by file name, record number or index. A
 * change of selection replaces the whole record with what withRecover returns, so rows keep their
 * order and count. A name, number or index that matches nothing leaves the table untouched.
 */
#include "results/found_file_list.h"

#include <algorithm>

bool foundFileList::setRecoverByName(std::string_view filename, int flag) {
    auto found = std::find_if(tableData.begin(), tableData.end(),
                              [&](const FoundFileRecord& record) { return record.filename == filename; });
    if (found == tableData.end()) return false;
    *found = found->withRecover(flag);
    return true;
}

std::optional<std::size_t> foundFileList::replace(const FoundFileRecord& record) {
    // Records are appended in their numbers' order, from 1 on: the number is nearly always
    // the place; a list that holds only some records is searched.
    const auto guess = static_cast<std::size_t>(record.number > 0 ? record.number - 1 : 0);
    std::size_t row = guess;
    // Number 3 is tried at row 2. The size check comes first, so an empty table is never indexed.
    if (row >= tableData.size() || tableData[row].number != record.number) {
        const auto found = std::find_if(tableData.begin(), tableData.end(),
                                        [&](const FoundFileRecord& r) { return r.number == record.number; });
        if (found == tableData.end()) return std::nullopt;
        row = static_cast<std::size_t>(found - tableData.begin());
    }
    // The old row's recover is read before the assignment overwrites it, so new details do not
    // undo the user's choice.
    tableData[row] = record.withRecover(tableData[row].recover);
    return row;
}

void foundFileList::setRecoverAt(const std::vector<std::size_t>& rows, int flag) {
    for (std::size_t row : rows)
        if (row < tableData.size()) tableData[row] = tableData[row].withRecover(flag);
}

void foundFileList::setRecoverAll(int flag) {
    for (auto& record : tableData) record = record.withRecover(flag);
}

std::size_t foundFileList::selectedCount() const {
    return static_cast<std::size_t>(std::count_if(tableData.begin(), tableData.end(),
                                                  [](const FoundFileRecord& record) { return record.recover == 1; }));
}
