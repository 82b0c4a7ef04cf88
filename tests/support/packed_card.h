#pragma once
// Card images packed with whole files: a zeroed lead-in, then each file from a sector
// boundary, as a camera writes a freshly formatted card.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace testSupport {

// How a packed card is laid out around its files.
struct CardShape {
    std::uint64_t leadInSectors = 8;  // sectors of zeros before the first file
    // The files (by index) that are not padded: the next file follows right after their last
    // byte, off the sector grid.
    std::set<std::size_t> unpadded{};
    std::uint64_t sectors = 0;  // the card's size; 0 ends it with the last file
    char filler = '\0';         // what fills the card from the last file to its end
};

// Writes image: the lead-in, then each of contents from where the one before it ends, padded
// with zeros to whole sectors unless the shape says otherwise, then the filler to the card's
// size.
void writePackedCard(const std::filesystem::path& image, const std::vector<std::string>& contents,
                     const CardShape& shape = {});
// The bytes of a file, to be packed.
std::string bytesOfFile(const std::filesystem::path& path);

}  // namespace testSupport
