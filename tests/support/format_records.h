#pragma once
// Records of file types for the tests, made from their header bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/format_record.h"

namespace testSupport {

// A type of this extension whose header starts with these bytes; the bytes after them, up to
// kHeaderLength, are wildcards.
FormatRecord formatWithHeader(const std::string& extension, const std::vector<std::uint8_t>& header);
// The header bytes of a text (which may hold zero bytes).
std::vector<std::uint8_t> headerOf(std::string_view bytes);

}  // namespace testSupport
