/*
 * Finds the end of a TIFF-like file by walking its directories and noting the furthest byte they
 * name. The same walk serves two callers. tiffEnd runs it over the bytes kept from the start of
 * the feed, and runs it again from the beginning once the bytes it lacked have come.
 * trimTiffFile() runs it over a file on disk and cuts off what lies behind the end. Both accept an
 * end only from a walk that came out complete; an unbounded one gives merely the furthest byte
 * known.
 */
#include "scan/ends/file_end_tiff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <set>

namespace {

constexpr std::size_t kMostDirectories = 64;
constexpr std::uint32_t kMostEntries = 4096;     // in one directory
constexpr std::uint32_t kMostValues = 1u << 20;  // strips or tiles of one image

// Tags whose values locate bytes of the file: the offsets and their lengths.
constexpr std::uint16_t kStripOffsets = 273;
constexpr std::uint16_t kStripByteCounts = 279;
constexpr std::uint16_t kTileOffsets = 324;
constexpr std::uint16_t kTileByteCounts = 325;
constexpr std::uint16_t kThumbnailOffset = 513;
constexpr std::uint16_t kThumbnailLength = 514;
// Tags whose values are directories.
constexpr std::uint16_t kSubDirectories = 330;
constexpr std::array<std::uint16_t, 3> kDirectoryPointers{34665, 34853, 40965};  // EXIF, GPS, interoperability

// Bytes per value of the field types 1..13 (13: a directory offset).
constexpr std::array<std::uint8_t, 14> kTypeBytes{0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};

// A single walk, used once. The helpers that return false have already set the outcome in `done`,
// so a caller just passes the false on and run() returns `done` as it stands.
class walker {
public:
    walker(const tiffBytes& read, std::uint64_t limit) : read(read), limit(limit) {}

    tiffWalk run() {
        std::uint8_t header[8];
        if (!bytes(0, 8, header)) return done;
        if (header[0] == 'I' && header[1] == 'I') {
            big = false;
        } else if (header[0] == 'M' && header[1] == 'M') {
            big = true;
        } else {
            return refuse();
        }
        // 42 for TIFF; "RO" and "RS" for ORF, 0x55 for RW2.
        const std::uint16_t magic = value(header + 2, 2);
        if (magic != 42 && magic != 0x4F52 && magic != 0x5352 && magic != 0x55) return refuse();
        // Cannot fail: bytes() has already found that 8 bytes fit under the limit.
        reach(8);
        pending.push_back(value(header + 4, 4));
        while (!pending.empty()) {
            const std::uint64_t at = pending.front();
            pending.pop_front();
            if (!directory(at)) return done;
        }
        done.outcome = unbounded ? tiffWalk::result::unbounded : tiffWalk::result::complete;
        return done;
    }

private:
    // Reads `count` bytes in the file's own byte order. The bytes 2A 00 give 42 in an "II" file,
    // where b[1] is shifted up by 8, and 0x2A00 in an "MM" file, where b[0] is.
    std::uint32_t value(const std::uint8_t* b, int count) const {
        std::uint32_t v = 0;
        for (int i = 0; i < count; ++i) v |= std::uint32_t{b[big ? i : count - 1 - i]} << (8 * (count - 1 - i));
        return v;
    }

    tiffWalk refuse() {
        done.outcome = tiffWalk::result::refused;
        return done;
    }

    // False when the walk stops: the bytes are not at hand (needsBytes) or lie past the limit.
    bool bytes(std::uint64_t at, std::size_t count, std::uint8_t* out) {
        if (at + count > limit) {
            refuse();
            return false;
        }
        if (read(at, count, out)) return true;
        done.outcome = tiffWalk::result::needsBytes;
        // An offset in the file, one past the last byte wanted, not a number of missing bytes.
        done.neededTo = at + count;
        return false;
    }

    // Counts a named block as the file's; false when it lies past the limit.
    bool reach(std::uint64_t end) {
        if (end > limit) {
            refuse();
            return false;
        }
        done.extent = std::max(done.extent, end);
        return true;
    }

    // Reads one directory: a 2-byte entry count, 12 bytes for each entry, and the 4-byte offset of
    // the next directory. Ten entries thus take 2 + 120 + 4 = 126 bytes. Directories found on the
    // way are queued in `pending`, not entered at once, so deep nesting costs no stack.
    bool directory(std::uint64_t at) {
        // The insertion is also the test for a repeat, so a directory named from two places is
        // refused just as a loop is.
        if (at < 8 || !seen.insert(at).second || seen.size() > kMostDirectories) {
            refuse();  // inside the header, a loop, or more directories than any file has
            return false;
        }
        std::uint8_t countBytes[2];
        if (!bytes(at, 2, countBytes)) return false;
        const std::uint32_t entries = value(countBytes, 2);
        if (entries == 0 || entries > kMostEntries) {
            refuse();
            return false;
        }
        std::vector<std::uint8_t> table(12 * std::size_t{entries} + 4);
        if (!bytes(at + 2, table.size(), table.data()) || !reach(at + 2 + table.size())) return false;

        // Offsets and their lengths stand in separate entries, so they are collected first and
        // paired by index after the loop.
        std::vector<std::uint32_t> offsets[3], lengths[3];  // strips, tiles, thumbnail
        for (std::uint32_t e = 0; e < entries; ++e) {
            const std::uint8_t* entry = table.data() + 12 * std::size_t{e};
            const std::uint16_t tag = static_cast<std::uint16_t>(value(entry, 2));
            const std::uint32_t type = value(entry + 2, 2);
            const std::uint32_t count = value(entry + 4, 4);
            if (type == 0 || type >= kTypeBytes.size()) {
                refuse();
                return false;
            }
            const std::uint64_t size = std::uint64_t{count} * kTypeBytes[type];
            const std::uint64_t place = value(entry + 8, 4);
            // Values of more than 4 bytes are stored outside the entry and count as the file's
            // even when the tag is of no interest here: one 8-byte value at 500 moves the extent
            // to at least 508.
            if (size > 4 && !reach(place + size)) return false;
            std::vector<std::uint32_t>* into = nullptr;
            if (tag == kStripOffsets) into = &offsets[0];
            if (tag == kStripByteCounts) into = &lengths[0];
            if (tag == kTileOffsets) into = &offsets[1];
            if (tag == kTileByteCounts) into = &lengths[1];
            if (tag == kThumbnailOffset) into = &offsets[2];
            if (tag == kThumbnailLength) into = &lengths[2];
            const bool directories =
                tag == kSubDirectories ||
                std::find(kDirectoryPointers.begin(), kDirectoryPointers.end(), tag) != kDirectoryPointers.end();
            if (into == nullptr && !directories) continue;
            std::vector<std::uint32_t> values;
            if (!readValues(entry, type, count, size, place, values)) return false;
            if (directories) {
                pending.insert(pending.end(), values.begin(), values.end());
            } else {
                *into = std::move(values);
            }
        }
        for (int kind = 0; kind < 3; ++kind) {
            const std::size_t n = std::min(offsets[kind].size(), lengths[kind].size());
            for (std::size_t i = 0; i < n; ++i) {
                // An offset with no length shows that a block is there but not where it ends. The
                // walk goes on, yet can no longer come out complete.
                if (lengths[kind][i] == 0 && offsets[kind][i] != 0) unbounded = true;
                if (!reach(std::uint64_t{offsets[kind][i]} + lengths[kind][i])) return false;
            }
        }
        const std::uint32_t next = value(table.data() + 12 * std::size_t{entries}, 4);
        if (next != 0) pending.push_back(next);
        return true;
    }

    // The values of an entry of 16- or 32-bit integers, inside it or at `place`.
    bool readValues(const std::uint8_t* entry, std::uint32_t type, std::uint32_t count, std::uint64_t size,
                    std::uint64_t place, std::vector<std::uint32_t>& out) {
        const int width = kTypeBytes[type];
        // Checked before anything is allocated: with at most 4 bytes a value, the buffer below
        // stays within 4 MiB.
        if ((type != 3 && type != 4 && type != 13) || count > kMostValues) {
            refuse();
            return false;
        }
        out.clear();
        if (count == 0) return true;
        std::vector<std::uint8_t> raw(static_cast<std::size_t>(size));
        if (size <= 4) {
            // Copied from the entry, not taken from `place`, because short values fill the field
            // from its first byte. A 16-bit 7 in an "MM" file is 00 07 00 00, which `place` holds
            // as 0x00070000.
            std::memcpy(raw.data(), entry + 8, raw.size());
        } else if (!bytes(place, raw.size(), raw.data())) {
            return false;
        }
        out.resize(count);
        for (std::uint32_t i = 0; i < count; ++i) out[i] = value(raw.data() + std::size_t{i} * width, width);
        return true;
    }

    const tiffBytes& read;
    const std::uint64_t limit;
    bool big = false;
    bool unbounded = false;  // a block is named without its length
    tiffWalk done;
    std::deque<std::uint64_t> pending;  // directories still to read
    std::set<std::uint64_t> seen;
};

}  // namespace

tiffWalk walkTiff(const tiffBytes& read, std::uint64_t limit) { return walker(read, limit).run(); }

void tiffEnd::consume(const std::uint8_t* bytes, std::size_t count) {
    const std::uint64_t base = fedBytes();
    if (walking) {
        // Bytes are kept from the file's first byte on without gaps, so an index into `kept` is
        // also a file offset; fromKept in walk() relies on this. A feed that crosses kKept is kept
        // up to there.
        if (base < kKept) kept.insert(kept.end(), bytes, bytes + std::min<std::uint64_t>(count, kKept - base));
        if (kept.size() >= retryAt) walk();
    }
    // Outside the block above, since the end may lie in the very feed that completed the walk or
    // in a much later one.
    if (complete && known <= base + count) endAt(known);
}

void tiffEnd::walk() {
    const tiffBytes fromKept = [this](std::uint64_t offset, std::size_t count, std::uint8_t* out) {
        if (offset + count > kept.size()) return false;
        std::memcpy(out, kept.data() + offset, count);
        return true;
    };
    const tiffWalk result = walkTiff(fromKept, limit);
    known = std::max(known, result.extent);
    // A failed read always wants more than is kept, so retryAt moves forward each time. With 4096
    // bytes kept and a directory at 6000, the next try waits for 6002 bytes, enough for its entry
    // count. A walk that needs bytes past kKept is given up without failing, and `complete` stays
    // false.
    if (result.outcome == tiffWalk::result::needsBytes && result.neededTo <= kKept) {
        retryAt = result.neededTo;
        return;
    }
    walking = false;
    kept = {};
    if (result.outcome == tiffWalk::result::refused) return fail();
    complete = result.outcome == tiffWalk::result::complete;
}

// Returns the file's size afterwards: the new one when the file was cut, otherwise the `size`
// passed in, whatever the reason.
std::uint64_t trimTiffFile(const std::string& path, std::uint64_t size) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return size;
    struct stat about {};
    std::uint64_t result = size;
    // Asked of the open descriptor, not the path, so the file checked is the one that is cut. A
    // size other than the caller's leaves it untouched.
    if (fstat(fd, &about) == 0 && S_ISREG(about.st_mode) && static_cast<std::uint64_t>(about.st_size) == size) {
        const tiffBytes fromFile = [fd](std::uint64_t offset, std::size_t count, std::uint8_t* out) {
            std::size_t done = 0;
            while (done < count) {
                const ssize_t got = pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
                // pread may deliver less than asked or be interrupted, so the loop goes on until
                // all bytes are there. An error or the end of the file makes the walk end as
                // needsBytes, and nothing is cut.
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) return false;
                done += static_cast<std::size_t>(got);
            }
            return true;
        };
        const tiffWalk walk = walkTiff(fromFile, size);
        if (walk.outcome == tiffWalk::result::complete && walk.extent < size &&
            ftruncate(fd, static_cast<off_t>(walk.extent)) == 0) {
            // Set only once ftruncate has succeeded, so a failed cut still reports the old size.
            result = walk.extent;
        }
    }
    close(fd);
    return result;
}
