#pragma once
// The end of a TIFF file and of the camera raw formats built on it (CR2, ORF, RW2, and NEF,
// ARW, DNG carved as TIF): the furthest byte that its directories name. The directories are
// followed from the header: the chain of image directories, sub-directories, the EXIF, GPS and
// interoperability directories; each names the strips, tiles, thumbnail and value blocks
// (maker notes among them) that belong to the file. Loops, offsets past the limit and
// implausible directories are refused.
//
// Directories may lie anywhere, often after the image data (some editors write them last). The
// scan keeps the file's first bytes and walks again whenever the bytes the walk lacked have
// come: the extent named so far is the file's own (a header inside it, such as the preview
// JPEG a raw file embeds, starts nothing), and once every directory has been read the file
// ends at its extent. A directory beyond the bytes kept leaves the file to end at the next
// header or its ceiling; trimTiffFile() then cuts it to its extent, read back from the closed
// file. So where the directories already read name bytes beyond a header, the directories win
// and the header is the file's data; where they had not been read when the header came, the
// header wins: the file was cut there, and the trim never makes a file longer.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "scan/ends/file_end.h"

// Reads count bytes at a file offset into out; false when they are not at hand.
using tiffBytes = std::function<bool(std::uint64_t offset, std::size_t count, std::uint8_t* out)>;

struct tiffWalk {
    // unbounded: every directory was read, but one names a block without its length (a raw
    // file's sensor data that runs to the end): the file's end is not known.
    enum class result { complete, unbounded, needsBytes, refused };
    result outcome = result::refused;
    std::uint64_t extent = 0;    // the furthest byte named by the directories read
    std::uint64_t neededTo = 0;  // needsBytes: the walk goes on once the bytes up to here are at hand
};

// Walks the directories of a TIFF-structured file whose bytes `read` gives; nothing it names
// may reach past limit.
tiffWalk walkTiff(const tiffBytes& read, std::uint64_t limit);

class tiffEnd : public fileEnd {
public:
    explicit tiffEnd(std::uint64_t limit) : limit(limit) {}

    // The first bytes of a file that the scan keeps for the walk.
    static constexpr std::size_t kKept = 64u << 10;

protected:
    void consume(const std::uint8_t* bytes, std::size_t count) override;
    std::uint64_t claimed() const override { return known; }

private:
    void walk();

    const std::uint64_t limit;
    std::vector<std::uint8_t> kept;  // the file's first bytes, while the walk may need them
    bool walking = true;             // the walk goes on as bytes come
    std::uint64_t retryAt = 0;       // it is tried again once this many bytes are kept
    std::uint64_t known = 0;         // the extent named so far
    bool complete = false;           // every directory read: the file ends at `known`
};

// Cuts a closed carved file to the extent its directories name, when every directory lies
// within it and the extent is shorter than the file. Returns the file's size afterwards
// (`size` when it is left as it is).
std::uint64_t trimTiffFile(const std::string& path, std::uint64_t size);
