#include "scan/ends/file_end_riff.h"

#include <cstring>

namespace {

// Lists inside lists deeper than this are passed over whole.
constexpr std::size_t kDeepestList = 8;

std::uint32_t littleEndian32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

std::uint32_t bigEndian32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 |
           std::uint32_t{bytes[3]};
}

// A chunk's whole length: header, body and the pad byte that keeps the next chunk at an even
// offset.
std::uint64_t chunkLength(std::uint32_t size) { return 8 + std::uint64_t{size} + (size & 1); }

}  // namespace

void riffEnd::step(std::uint64_t at, const std::uint8_t* header) {
    if (at == 0 || atPartEnd) {
        const bool riff = std::memcmp(header, form == chunkForm::riff ? "RIFF" : "FORM", 4) == 0;
        const std::uint32_t size = sizeOf(header);
        if (at == 0) {
            // The size covers at least the form type.
            if (!riff || size < 4 || !isFourCC(header + 8)) return fail();
            openDml = std::memcmp(header + 8, "AVI ", 4) == 0;
        } else if (!riff || !openDml || std::memcmp(header + 8, "AVIX", 4) != 0 || size < 4) {
            return endAt(at);  // the part before was the last
        }
        // 0xFFFFFFFF is what a writer leaves that never came back to fill the size in.
        if (size == 0xFFFFFFFF || at + chunkLength(size) > limit) return fail();
        partEnd = at + chunkLength(size);
        atPartEnd = false;
        return nextChunk(at + 12);
    }
    chunk(at, header);
}

void riffEnd::chunk(std::uint64_t at, const std::uint8_t* header) {
    // The chain breaks: the rest was stored elsewhere. Within the header sector it never began.
    if (!isFourCC(header)) return inFirstFeed() ? fail() : endAt(at);
    const std::uint32_t size = sizeOf(header);
    const std::uint64_t end = at + chunkLength(size);
    const std::uint64_t container = lists.empty() ? partEnd : lists.back();
    if (end > container) {
        // A chunk longer than its container: the chain cannot be followed inside it, but the
        // part's size still holds.
        lists.clear();
        atPartEnd = true;
        return expect(partEnd, 12);
    }
    if (std::memcmp(header, "LIST", 4) == 0 && size >= 4 && lists.size() < kDeepestList) {
        lists.push_back(end);
        return nextChunk(at + 12);
    }
    nextChunk(end);
}

std::uint32_t riffEnd::sizeOf(const std::uint8_t* header) const {
    return form == chunkForm::riff ? littleEndian32(header + 4) : bigEndian32(header + 4);
}

void riffEnd::nextChunk(std::uint64_t at) {
    while (!lists.empty() && at >= lists.back()) lists.pop_back();
    if (at >= partEnd) {
        atPartEnd = true;
        return expect(partEnd, 12);
    }
    expect(at, 8);
}

bool riffEnd::holdsHeaderAt(std::uint64_t offset, const std::uint8_t* sector, std::size_t count) const {
    if (!fileEnd::holdsHeaderAt(offset, sector, count)) return false;
    if (offset == next()) return count >= 8 && isFourCC(sector);  // a chunk header is due here
    if (offset < next() && offset + 8 > next()) return true;      // the due header begins before it
    return !startsCameraPhoto(sector, count);
}

bool riffEnd::completeAt(std::uint64_t offset) const {
    return current() == state::following && atPartEnd && offset == partEnd;
}
