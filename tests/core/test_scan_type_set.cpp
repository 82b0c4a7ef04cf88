/*
 * Checks how records are picked from a format database by type name: the default set, a selection
 * by given names, the list of distinct names and the test for a known name. All work on one small
 * sample in which JPG has two records, so that duplicates and order show in the ids. Names match
 * by exact spelling throughout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/scan_type_set.h"
#include "printers.h"

namespace {

// A database holding, in this order, JPG, TIF, JPG, AVI, CR2 and MOV (ids 1..6).
FormatList sampleDatabase() {
    const std::vector<std::string> names{"JPG", "TIF", "JPG", "AVI", "CR2", "MOV"};
    FormatList list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        FormatRecord r;
        // Ids start at 1 while the index starts at 0, so a function that returned positions
        // instead of records would be noticed.
        r.id = static_cast<int>(i + 1);
        r.category = 1;
        r.extension = names[i];
        list.push_back(r);
    }
    return list;
}

std::vector<int> ids(const FormatList& list) {
    std::vector<int> out;
    for (const auto& r : list) out.push_back(r.id);
    return out;
}

}  // namespace

// Four names give five ids because both JPG records belong to the set; CR2, id 5, is left out.
TEST(ScanTypeSet, DefaultsAreTheFourTypesInDatabaseOrder) {
    EXPECT_EQ(ids(defaultTypes(sampleDatabase())), (std::vector<int>{1, 2, 3, 4, 6}));
}

// Lower case, a longer name and a trailing space each stop a match, which leaves only AVI and MOV.
TEST(ScanTypeSet, DefaultsCompareExactly) {
    FormatList list = sampleDatabase();
    list[0].extension = "jpg";
    list[1].extension = "TIFF";
    list[2].extension = "JPG ";
    EXPECT_EQ(ids(defaultTypes(list)), (std::vector<int>{4, 6}));
    EXPECT_TRUE(defaultTypes({}).empty());
}

// For MOV and JPG the ids are 6, 1, 3: the order of the names comes first, then database order
// among the records of one name. A name without records, such as PNG, adds no id but stays in the
// summary.
TEST(ScanTypeSet, SelectionFollowsTheGivenNamesThenDatabaseOrder) {
    struct Case {
        std::vector<std::string> names;
        std::vector<int> ids;
        std::string summary;
    };
    const std::vector<Case> cases{
        {{"MOV", "JPG"}, {6, 1, 3}, "MOV,JPG"},         {{"TIF"}, {2}, "TIF"}, {{"PNG"}, {}, "PNG"},
        {{"CR2", "PNG", "TIF"}, {5, 2}, "CR2,PNG,TIF"}, {{"jpg"}, {}, "jpg"},  {{}, {}, ""},
    };
    for (const Case& c : cases) {
        const TypeSelection selection = selectTypes(sampleDatabase(), c.names);
        EXPECT_EQ(ids(selection.choosenFileTypes), c.ids) << c.summary;
        EXPECT_EQ(selection.summary, c.summary);
    }
}

TEST(ScanTypeSet, NamesAreDistinctInOrderOfFirstRecord) {
    EXPECT_EQ(typeNames(sampleDatabase()), (std::vector<std::string>{"JPG", "TIF", "AVI", "CR2", "MOV"}));
    EXPECT_TRUE(typeNames({}).empty());
}

TEST(ScanTypeSet, KnownTypesCompareExactly) {
    const FormatList db = sampleDatabase();
    EXPECT_TRUE(isKnownType(db, "CR2"));
    EXPECT_FALSE(isKnownType(db, "cr2"));
    EXPECT_FALSE(isKnownType(db, "PNG"));
    EXPECT_FALSE(isKnownType(db, ""));
}
