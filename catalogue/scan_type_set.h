#pragma once
// Choosing the records that a scan looks for, as pure functions over the database's list.
#include <string>
#include <vector>

#include "catalogue/format_record.h"

// The types a new recovery cycle starts with, compared exactly (case-sensitive).
inline const std::vector<std::string> kDefaultTypeNames{"JPG", "AVI", "MOV", "TIF"};

// Every record whose extension is one of the default names, in database order.
FormatList defaultTypes(const FormatList& all);

struct TypeSelection {
    FormatList choosenFileTypes;  // grouped by name in the given order, database order within a name
    std::string summary;          // the names joined by commas ("MOV,JPG"), unknown names included
};

// The records of exactly these names. An empty list gives an empty set and summary.
TypeSelection selectTypes(const FormatList& all, const std::vector<std::string>& names);

// The distinct extensions in the order of their first record.
std::vector<std::string> typeNames(const FormatList& all);

// Whether some record carries this extension exactly.
bool isKnownType(const FormatList& all, const std::string& name);
