#pragma once
// Card images packed with whole files: a zeroed lead-in, then each file from a sector
// boundary, as a camera writes a freshly formatted card.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Writes image: leadInSectors sectors of zeros, then each of contents from a sector boundary,
// padded with zeros to whole sectors.
void writePackedCard(const std::filesystem::path& image, const std::vector<std::string>& contents,
                     std::uint64_t leadInSectors = 8);
// The bytes of a file, to be packed.
std::string bytesOfFile(const std::filesystem::path& path);
