// Lays real files out as a memory card image, the way a camera leaves them: a reserved
// area of zeros (partition table and FAT), then the files one after another, each on a
// sector boundary, with left-over bytes of earlier files in the slack between them and
// one zeroed stretch, as after a deletion. The output is the same for the same input.
//
//   kelvarion_make_sample [--size BYTES] [--cluster BYTES] [--truth FILE] OUTPUT FILE...
//
// --size      the image is exactly BYTES (whole sectors): the file list is laid out again
//             and again while the next file fits, the rest is free space (zeros). Every
//             byte is written, nothing is sparse.
// --cluster   files start on allocation units of BYTES, as on a FAT card: the rest of a
//             file's last unit is stale bytes, and between files there are now and then
//             whole units of foreign data (other files' text and compressed bytes, never
//             used zeros). Without it, files follow each other on sector boundaries.
// --truth     writes the ground truth to FILE: one line per placed file, tab-separated,
//             with its first sector, its size in bytes, its SHA-256 and its name.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "sha256.h"

namespace {

constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kReservedBytes = 1024 * 1024;
constexpr std::uint64_t kZeroedStretch = 256 * 1024;
constexpr std::uint64_t kMiB = 1024 * 1024;

// Deterministic junk: a fixed-seed xorshift, so the image is the same on every build.
class Junk {
public:
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    std::vector<char> bytes(std::uint64_t count) {
        std::vector<char> out(count);
        for (auto& b : out) b = static_cast<char>(next() >> 56);
        return out;
    }
    // Lines of a camera's sidecar and log files, which cards carry beside the pictures.
    std::vector<char> text(std::uint64_t count) {
        std::string lines;
        while (lines.size() < count) {
            const std::uint64_t n = next();
            lines += "<rdf:li>DSC_" + std::to_string(n % 10000) + ".JPG rating=" + std::to_string(n >> 60) +
                     " iso=" + std::to_string(100 << ((n >> 40) % 6)) + "</rdf:li>\n";
        }
        return std::vector<char>(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(count));
    }

private:
    std::uint64_t state = 0x6b656c766172696fULL;
};

struct InputFile {
    std::string name;
    std::vector<char> content;
    std::string sha256;
};

struct Placement {
    std::uint64_t firstSector;
    const InputFile* file;
};

class CardWriter {
public:
    CardWriter(const std::filesystem::path& path, std::uint64_t cluster)
        : out(path, std::ios::binary | std::ios::trunc), unit(cluster) {}
    // Flushes and closes; false when any write failed.
    bool finish() {
        out.close();
        return !out.fail();
    }
    std::uint64_t size() const { return written; }
    const std::vector<Placement>& placements() const { return placed; }

    void put(const std::vector<char>& bytes) {
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        written += bytes.size();
    }
    void zeros(std::uint64_t count) { put(std::vector<char>(count, 0)); }

    // The room that `file` takes with its slack, at most: it fits when this much is free.
    std::uint64_t footprint(const InputFile& file) const {
        const std::uint64_t step = unit ? unit : kSector;
        return (file.content.size() / step + 1 + (unit ? 0 : 7)) * step;
    }

    // One file, then its slack and what lies between it and the next file.
    void file(const InputFile& input, Junk& junk) {
        placed.push_back({written / kSector, &input});
        put(input.content);
        if (unit == 0) {
            // Junk up to the next sector boundary and 0 to 7 whole sectors of slack junk,
            // so that the next file starts on a sector of its own.
            std::uint64_t tail = (kSector - written % kSector) % kSector;
            tail += kSector * (junk.next() % 8);
            put(junk.bytes(tail));
            return;
        }
        put(junk.bytes((unit - written % unit) % unit));
    }

    // Whole units of foreign data after a file, mostly none (cameras write their files one
    // after another), now and then one to four units of another file or free space.
    void foreign(Junk& junk, std::uint64_t roomLeft) {
        if (unit == 0) return;
        const std::uint64_t kind = junk.next() % 8;
        const std::uint64_t bytes = std::min(unit * (1 + junk.next() % 4), roomLeft / unit * unit);
        if (kind == 5) put(junk.bytes(bytes));
        if (kind == 6) put(junk.text(bytes));
        if (kind == 7) zeros(bytes);
    }

private:
    std::ofstream out;
    std::uint64_t unit;  // allocation unit in bytes, 0: files on sector boundaries
    std::uint64_t written = 0;
    std::vector<Placement> placed;
};

bool readFile(const std::filesystem::path& path, std::vector<char>& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool writeTruth(const std::filesystem::path& path, const std::vector<Placement>& placed) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "# first_sector\tbytes\tsha256\tname\n";
    for (const Placement& p : placed)
        out << p.firstSector << '\t' << p.file->content.size() << '\t' << p.file->sha256 << '\t' << p.file->name
            << '\n';
    out.close();
    return !out.fail();
}

int usage() {
    std::cerr << "usage: kelvarion_make_sample [--size BYTES] [--cluster BYTES] [--truth FILE] OUTPUT FILE...\n";
    return 2;
}

std::optional<std::uint64_t> byteCount(const char* text) {
    char* end = nullptr;
    errno = 0;
    const std::uint64_t value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value == 0 || value % kSector != 0) return std::nullopt;
    return value;
}

// Written beside the target and renamed at the end, so that a broken run never leaves a
// half file that a later build would take for finished.
std::filesystem::path partialOf(const std::filesystem::path& target) {
    std::filesystem::path partial = target;
    partial += ".partial";
    return partial;
}

bool renamePartial(const std::filesystem::path& target) {
    std::error_code ec;
    std::filesystem::rename(partialOf(target), target, ec);
    if (ec) {
        std::cerr << "kelvarion_make_sample: cannot rename " << partialOf(target) << " to " << target << ": "
                  << ec.message() << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t wanted = 0;
    std::uint64_t cluster = 0;
    std::optional<std::filesystem::path> truth;
    int arg = 1;
    while (arg < argc && argv[arg][0] == '-') {
        const std::string option = argv[arg];
        if (arg + 1 >= argc) return usage();
        const char* value = argv[arg + 1];
        if (option == "--truth") {
            truth = value;
        } else if (option == "--size" || option == "--cluster") {
            const auto bytes = byteCount(value);
            if (!bytes) return usage();
            (option == "--size" ? wanted : cluster) = *bytes;
        } else {
            return usage();
        }
        arg += 2;
    }
    // Units that divide the zeroed stretch keep every file after it on a unit boundary.
    if (argc - arg < 2 || (cluster && kZeroedStretch % cluster != 0)) return usage();
    const std::filesystem::path output = argv[arg++];

    std::vector<InputFile> files;
    for (; arg < argc; ++arg) {
        InputFile input{std::filesystem::path(argv[arg]).filename().string(), {}, {}};
        if (!readFile(argv[arg], input.content)) {
            std::cerr << "kelvarion_make_sample: cannot read " << argv[arg] << ": " << std::strerror(errno) << "\n";
            return 1;
        }
        if (truth) input.sha256 = sha256Hex(std::string_view(input.content.data(), input.content.size()));
        files.push_back(std::move(input));
    }

    {
        CardWriter card(partialOf(output), cluster);
        Junk junk;
        card.zeros(kReservedBytes);
        // Without a size, the list once; with one, again and again while the next file fits.
        bool full = false;
        do {
            for (std::size_t i = 0; i < files.size(); ++i) {
                if (wanted && card.size() + card.footprint(files[i]) > wanted) {
                    full = true;
                    break;
                }
                card.file(files[i], junk);
                if (i == files.size() / 2 && (!wanted || card.size() + kZeroedStretch <= wanted))
                    card.zeros(kZeroedStretch);
                card.foreign(junk, wanted ? wanted - card.size() : kMiB);
            }
        } while (wanted && !full);
        // Free space up to the size, or whole mebibytes, as cards come.
        card.zeros(wanted ? wanted - card.size() : (kMiB - card.size() % kMiB) % kMiB);
        if (!card.finish()) {
            std::cerr << "kelvarion_make_sample: cannot write " << partialOf(output) << "\n";
            std::filesystem::remove(partialOf(output));
            return 1;
        }
        if (truth && !writeTruth(partialOf(*truth), card.placements())) {
            std::cerr << "kelvarion_make_sample: cannot write " << partialOf(*truth) << "\n";
            std::filesystem::remove(partialOf(output));
            std::filesystem::remove(partialOf(*truth));
            return 1;
        }
    }
    if (truth && !renamePartial(*truth)) return 1;
    return renamePartial(output) ? 0 : 1;
}
