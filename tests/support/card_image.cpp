#include "support/card_image.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testSupport {

ScratchFolder::ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "cli_tests.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(root, ec);
}

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes fixture(const std::string& relative) { return readFile(fs::path(KELVARION_FIXTURES_DIR) / relative); }

void writeFile(const fs::path& path, const Bytes& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

void writeCard(const fs::path& image, std::uint64_t sectors, const std::vector<Placement>& files, bool sparse) {
    std::fstream out(image, std::ios::binary | std::ios::out | std::ios::trunc);
    std::uint64_t state = 0x2545F4914F6CDD1DULL;
    std::uint64_t at = 0;  // bytes written so far
    const auto fillTo = [&](std::uint64_t end) {
        if (sparse) {
            at = end;
            return;
        }
        out.seekp(static_cast<std::streamoff>(at));
        for (; at < end; ++at) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            // 'Z' at every sector start: no header of any type begins there.
            out.put(at % kSectorBytes == 0 ? 'Z' : static_cast<char>(state >> 56));
        }
    };
    for (const Placement& file : files) {
        const std::uint64_t start = file.sector * kSectorBytes;
        if (start < at) throw std::runtime_error("placed files overlap");
        fillTo(start);
        out.seekp(static_cast<std::streamoff>(start));
        out.write(file.content.data(), static_cast<std::streamsize>(file.content.size()));
        at = start + file.content.size();
    }
    const std::uint64_t end = sectors * kSectorBytes;
    if (at > end) throw std::runtime_error("placed files run past the card's end");
    fillTo(end);
    out.close();
    fs::resize_file(image, end);
    if (!out) throw std::runtime_error("cannot write " + image.string());
}

Bytes positionalCut(const fs::path& image, const std::vector<std::uint64_t>& headers, std::size_t index) {
    const std::uint64_t begin = headers.at(index) * kSectorBytes;
    const std::uint64_t end = index + 1 < headers.size() ? headers[index + 1] * kSectorBytes : fs::file_size(image);
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(begin));
    Bytes cut(end - begin);
    in.read(cut.data(), static_cast<std::streamsize>(cut.size()));
    if (!in) throw std::runtime_error("cannot read " + image.string());
    return cut;
}

std::string sectorList(const std::set<std::uint64_t>& sectors) {
    std::string list;
    for (const std::uint64_t s : sectors) list += (list.empty() ? "" : ",") + std::to_string(s);
    return list;
}

std::set<std::uint64_t> range(std::uint64_t first, std::uint64_t last) {
    std::set<std::uint64_t> sectors;
    for (std::uint64_t s = first; s <= last; ++s) sectors.insert(s);
    return sectors;
}

Bytes zeroed(Bytes bytes, const std::set<std::uint64_t>& sectors) {
    for (const std::uint64_t s : sectors) {
        if (s * kSectorBytes >= bytes.size()) continue;
        const auto end = std::min<std::uint64_t>(bytes.size(), (s + 1) * kSectorBytes);
        std::fill(bytes.begin() + static_cast<long>(s * kSectorBytes), bytes.begin() + static_cast<long>(end), 0);
    }
    return bytes;
}

}  // namespace testSupport
