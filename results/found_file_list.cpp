#include "results/found_file_list.h"

#include <algorithm>

bool foundFileList::setRecoverByName(std::string_view filename, int flag) {
    auto found = std::find_if(tableData.begin(), tableData.end(),
                              [&](const FoundFileRecord& record) { return record.filename == filename; });
    if (found == tableData.end()) return false;
    *found = found->withRecover(flag);
    return true;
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
