#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "printers.h"
#include "results/found_file_list.h"

namespace {

foundFileList listOf(int count) {
    foundFileList list;
    for (int i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "File%04d.JPG", i);
        list.append({i, name, "1 kB", "", "JPG", 1});
    }
    return list;
}

std::vector<int> flags(const foundFileList& list) {
    std::vector<int> out;
    for (const auto& record : list.records()) out.push_back(record.recover);
    return out;
}

}  // namespace

TEST(FoundFileList, ByNameChangesOnlyTheFirstRecordOfThatName) {
    foundFileList list = listOf(3);
    list.append({4, "File0002.JPG", "1 kB", "", "JPG", 1});
    EXPECT_TRUE(list.setRecoverByName("File0002.JPG", 0));
    EXPECT_EQ(flags(list), (std::vector<int>{1, 0, 1, 1}));
    EXPECT_FALSE(list.setRecoverByName("file0003.jpg", 0));  // exact, case-sensitive
    EXPECT_EQ(flags(list), (std::vector<int>{1, 0, 1, 1}));
    // Off and on again leaves it chosen; the rest of the record is kept.
    EXPECT_TRUE(list.setRecoverByName("File0002.JPG", 1));
    EXPECT_EQ(list.at(1), (FoundFileRecord{2, "File0002.JPG", "1 kB", "", "JPG", 1}));
}

// A page in the table's order: its records wherever they are in the list.
TEST(FoundFileList, PageSelectionChangesTheRecordsAtItsIndexes) {
    struct Case {
        int count;
        std::vector<std::size_t> rows;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {14, {12, 13}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}},  // short last page
        {14, {13, 0, 7, 2, 9, 4}, {0, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 1, 1, 0}},
        {14, {}, std::vector<int>(14, 1)},  // no page shown
        {3, {0, 1, 2, 3, 99}, {0, 0, 0}},   // past the end: ignored
    };
    for (const Case& c : cases) {
        foundFileList list = listOf(c.count);
        list.setRecoverAt(c.rows, 0);
        EXPECT_EQ(flags(list), c.expected) << "count " << c.count << ", " << c.rows.size() << " rows";
    }
}

TEST(FoundFileList, WholeListSelectionAndTheChosenCount) {
    foundFileList list = listOf(1000);
    EXPECT_EQ(list.selectedCount(), 1000u);
    list.setRecoverAll(0);
    EXPECT_EQ(list.selectedCount(), 0u);
    EXPECT_EQ(list.count(), 1000u);
    list.setRecoverAll(1);
    list.setRecoverByName("File0500.JPG", 0);
    EXPECT_EQ(list.selectedCount(), 999u);
    // Only the value 1 counts as chosen.
    list.setRecoverAll(2);
    EXPECT_EQ(list.selectedCount(), 0u);
    EXPECT_EQ(foundFileList().selectedCount(), 0u);
}
