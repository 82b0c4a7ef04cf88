// Lays real files out as a memory card image, the way a camera leaves them: a reserved
// area of zeros (partition table and FAT), then the files one after another, each on a
// sector boundary, with left-over bytes of earlier files in the slack between them and
// one zeroed stretch, as after a deletion. The output is the same for the same input.
//
//   kelvarion_make_sample [--size BYTES] OUTPUT FILE...
//
// With --size the file list is laid out again and again until the image holds at least
// BYTES (for the benchmark's large cards); every byte is written, nothing is sparse.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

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

private:
    std::uint64_t state = 0x6b656c766172696fULL;
};

class CardWriter {
public:
    explicit CardWriter(const std::filesystem::path& path) : out(path, std::ios::binary | std::ios::trunc) {}
    // Flushes and closes; false when any write failed.
    bool finish() {
        out.close();
        return !out.fail();
    }
    std::uint64_t size() const { return written; }

    void put(const std::vector<char>& bytes) {
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        written += bytes.size();
    }
    void zeros(std::uint64_t count) { put(std::vector<char>(count, 0)); }

    // One file, then junk up to the next sector boundary and 0 to 7 whole sectors of
    // slack junk, so that the next file starts on a sector of its own.
    void file(const std::vector<char>& content, Junk& junk) {
        put(content);
        std::uint64_t tail = (kSector - written % kSector) % kSector;
        tail += kSector * (junk.next() % 8);
        put(junk.bytes(tail));
    }

private:
    std::ofstream out;
    std::uint64_t written = 0;
};

bool readFile(const std::filesystem::path& path, std::vector<char>& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

int usage() {
    std::cerr << "usage: kelvarion_make_sample [--size BYTES] OUTPUT FILE...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t wanted = 0;
    int arg = 1;
    if (arg < argc && std::strcmp(argv[arg], "--size") == 0) {
        if (arg + 1 >= argc) return usage();
        char* end = nullptr;
        errno = 0;
        wanted = std::strtoull(argv[arg + 1], &end, 10);
        if (errno != 0 || *end != '\0' || wanted == 0) return usage();
        arg += 2;
    }
    if (argc - arg < 2) return usage();
    const std::filesystem::path output = argv[arg++];

    std::vector<std::vector<char>> files;
    for (; arg < argc; ++arg) {
        std::vector<char> content;
        if (!readFile(argv[arg], content)) {
            std::cerr << "kelvarion_make_sample: cannot read " << argv[arg] << ": " << std::strerror(errno) << "\n";
            return 1;
        }
        files.push_back(std::move(content));
    }

    // Written beside the output and renamed at the end, so that a broken run never leaves
    // a half card that a later build would take for finished.
    std::filesystem::path partial = output;
    partial += ".partial";
    {
        CardWriter card(partial);
        Junk junk;
        card.zeros(kReservedBytes);
        do {
            for (std::size_t i = 0; i < files.size(); ++i) {
                card.file(files[i], junk);
                if (i == files.size() / 2) card.zeros(kZeroedStretch);
            }
        } while (card.size() < wanted);
        // Whole mebibytes, as cards come.
        card.zeros((kMiB - card.size() % kMiB) % kMiB);
        if (!card.finish()) {
            std::cerr << "kelvarion_make_sample: cannot write " << partial << "\n";
            std::filesystem::remove(partial);
            return 1;
        }
    }
    std::error_code ec;
    std::filesystem::rename(partial, output, ec);
    if (ec) {
        std::cerr << "kelvarion_make_sample: cannot rename " << partial << " to " << output << ": " << ec.message() << "\n";
        return 1;
    }
    return 0;
}
