/*
 * Filters the signature database's list by exact string comparison, copying the matches into new
 * lists, so the list passed in is left as it was.
 */
#include "catalogue/scan_type_set.h"

#include <algorithm>

namespace {

void appendRecordsOf(const FormatList& all, const std::string& name, FormatList& into) {
    std::copy_if(all.begin(), all.end(), std::back_inserter(into),
                 [&](const FormatRecord& r) { return r.extension == name; });
}

}  // namespace

FormatList defaultTypes(const FormatList& all) {
    FormatList chosen;
    std::copy_if(all.begin(), all.end(), std::back_inserter(chosen), [](const FormatRecord& r) {
        return std::find(kDefaultTypeNames.begin(), kDefaultTypeNames.end(), r.extension) != kDefaultTypeNames.end();
    });
    return chosen;
}

TypeSelection selectTypes(const FormatList& all, const std::vector<std::string>& names) {
    TypeSelection selection;
    for (const std::string& name : names) {
        selection.summary += name + ",";
        // Each name makes its own pass over the list, so MOV,JPG puts the MOV records first. An
        // unknown name adds nothing, and a name given twice adds its records twice.
        appendRecordsOf(all, name, selection.choosenFileTypes);
    }
    // The test is needed because pop_back on an empty string is undefined.
    if (!selection.summary.empty()) selection.summary.pop_back();  // the final comma
    return selection;
}

std::vector<std::string> typeNames(const FormatList& all) {
    std::vector<std::string> names;
    for (const FormatRecord& r : all)
        if (std::find(names.begin(), names.end(), r.extension) == names.end()) names.push_back(r.extension);
    return names;
}

bool isKnownType(const FormatList& all, const std::string& name) {
    return std::any_of(all.begin(), all.end(), [&](const FormatRecord& r) { return r.extension == name; });
}
