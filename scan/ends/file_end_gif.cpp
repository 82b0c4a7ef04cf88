#include "scan/ends/file_end_gif.h"

#include <cstring>

namespace {

constexpr std::uint8_t kExtension = 0x21;
constexpr std::uint8_t kImage = 0x2C;
constexpr std::uint8_t kTrailer = 0x3B;

// The bytes of the colour table that a flags byte announces (none without its top bit).
std::uint64_t colourTable(std::uint8_t flags) { return (flags & 0x80) ? 3u << ((flags & 7) + 1) : 0; }

}  // namespace

void gifEnd::to(phase then, std::uint64_t at, std::size_t bytes) {
    if (at + bytes > limit) return fail();
    now = then;
    expect(at, bytes);
}

void gifEnd::step(std::uint64_t at, const std::uint8_t* header) {
    if (at == 0) {
        // "GIF87a" or "GIF89a", then the logical screen: width, height, flags, background, aspect.
        if (std::memcmp(header, "GIF8", 4) != 0 || (header[4] != '7' && header[4] != '9') || header[5] != 'a') {
            return fail();
        }
        return to(phase::block, 13 + colourTable(header[10]), 1);
    }
    switch (now) {
        case phase::block:
            if (header[0] == kTrailer) return to(phase::trailer, at + 1, 1);
            if (header[0] == kExtension) return to(phase::label, at + 1, 1);
            if (header[0] == kImage) return to(phase::imageDescriptor, at + 1, 9);
            return fail();
        case phase::label: return to(phase::subBlock, at + 1, 1);
        case phase::imageDescriptor:
            // Left, top, width, height, flags: a local colour table may follow, then the code size.
            return to(phase::codeSize, at + 9 + colourTable(header[8]), 1);
        case phase::codeSize:
            if (header[0] < 1 || header[0] > 12) return fail();
            return to(phase::subBlock, at + 1, 1);
        case phase::subBlock:
            // A zero length closes the block.
            return header[0] == 0 ? to(phase::block, at + 1, 1) : to(phase::subBlock, at + 1 + header[0], 1);
        case phase::trailer: return endAt(at);  // the file ends before the byte after its trailer
    }
}
