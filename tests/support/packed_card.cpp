#include "support/packed_card.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

void writePackedCard(const std::filesystem::path& image, const std::vector<std::string>& contents,
                     std::uint64_t leadInSectors) {
    std::ofstream out(image, std::ios::binary | std::ios::trunc);
    out << std::string(leadInSectors * 512, '\0');
    for (std::string bytes : contents) {
        bytes.resize((bytes.size() + 511) / 512 * 512, '\0');
        out << bytes;
    }
    if (!out.flush()) throw std::runtime_error("cannot write " + image.string());
}

std::string bytesOfFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), {}};
}
