#pragma once
// Card images for the carver's tests: fixture files placed at chosen sectors.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace testSupport {

using Bytes = std::vector<char>;

constexpr std::uint64_t kSectorBytes = 512;

// A fresh folder under the temporary directory, removed with its content at the end.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    const std::filesystem::path& path() const { return root; }
    std::filesystem::path operator/(const std::string& name) const { return root / name; }

private:
    std::filesystem::path root;
};

// The content of tests/fixtures/<relative>.
Bytes fixture(const std::string& relative);
Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const Bytes& content);

struct Placement {
    Bytes content;
    std::uint64_t sector = 0;  // where the file's first byte lies
};

// A card of `sectors` sectors: the placed files (in rising sector order, none running into
// the next) on pseudo-random filler whose sectors begin with no header. With sparse, the
// space between the files is a hole instead.
void writeCard(const std::filesystem::path& image, std::uint64_t sectors, const std::vector<Placement>& files,
               bool sparse = false);

// What the carver must cut out of the image for the file that starts at headers[index]:
// the sectors from there up to the sector before the next header, or to the image's end.
Bytes positionalCut(const std::filesystem::path& image, const std::vector<std::uint64_t>& headers, std::size_t index);

// "5,7-9": sector numbers as the failing-card file system's options take them.
std::string sectorList(const std::set<std::uint64_t>& sectors);
// Sectors first to last.
std::set<std::uint64_t> range(std::uint64_t first, std::uint64_t last);
// The bytes with the given sectors (numbered from the bytes' start) filled with zeros.
Bytes zeroed(Bytes bytes, const std::set<std::uint64_t>& sectors);

}  // namespace testSupport
