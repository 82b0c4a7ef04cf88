#include "results/found_file_list.h"

#include <algorithm>

#include "results/preview_page.h"

bool foundFileList::setRecoverByName(std::string_view filename, int flag) {
    auto found = std::find_if(tableData.begin(), tableData.end(),
                              [&](const FoundFileRecord& record) { return record.filename == filename; });
    if (found == tableData.end()) return false;
    *found = found->withRecover(flag);
    return true;
}

void foundFileList::setRecoverOnPage(int firstIndex, int flag) {
    if (firstIndex < 0) return;
    const std::size_t first = static_cast<std::size_t>(firstIndex);
    const std::size_t end = std::min(first + kPageSize, tableData.size());
    for (std::size_t i = first; i < end; ++i) tableData[i] = tableData[i].withRecover(flag);
}

void foundFileList::setRecoverAll(int flag) {
    for (auto& record : tableData) record = record.withRecover(flag);
}

std::size_t foundFileList::selectedCount() const {
    return static_cast<std::size_t>(
        std::count_if(tableData.begin(), tableData.end(), [](const FoundFileRecord& record) { return record.recover == 1; }));
}
