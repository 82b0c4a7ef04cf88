/*
 * Builds catalogue records from a few leading header bytes, so a test need not spell out a whole
 * header.
 */
#include "support/format_records.h"

#include <algorithm>
#include <stdexcept>

namespace testSupport {

FormatRecord formatWithHeader(const std::string& extension, const std::vector<std::uint8_t>& header) {
    if (header.size() > kHeaderLength) throw std::invalid_argument("a header holds at most 16 bytes");
    FormatRecord record;
    record.extension = extension;
    // Wildcards go in first and the copy overwrites the front: 3 given bytes leave 13 wildcards.
    record.header.fill(kHeaderWildcard);
    std::copy(header.begin(), header.end(), record.header.begin());
    return record;
}

std::vector<std::uint8_t> headerOf(std::string_view bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace testSupport
