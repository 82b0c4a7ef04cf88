/*
 * Assembles the whole card in memory as one string, whose length is where the next file starts,
 * then writes it out at once.
 */
#include "support/packed_card.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testSupport {

void writePackedCard(const std::filesystem::path& image, const std::vector<std::string>& contents,
                     const CardShape& shape) {
    std::string card(shape.leadInSectors * 512, '\0');
    for (std::size_t i = 0; i < contents.size(); ++i) {
        std::string bytes = contents[i];
        // Rounds up to whole sectors: 513 bytes become 1024, 512 stay 512, and an empty file takes
        // no room.
        if (!shape.unpadded.contains(i)) bytes.resize((bytes.size() + 511) / 512 * 512, '\0');
        card += bytes;
    }
    if (card.size() > shape.sectors * 512 && shape.sectors != 0)
        throw std::invalid_argument("the files run past the card's end");
    if (card.size() < shape.sectors * 512) card.resize(shape.sectors * 512, shape.filler);
    std::ofstream out(image, std::ios::binary | std::ios::trunc);
    out << card;
    // Flushing pushes buffered bytes out, so a write that fails late is still reported here.
    if (!out.flush()) throw std::runtime_error("cannot write " + image.string());
}

std::string bytesOfFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace testSupport
