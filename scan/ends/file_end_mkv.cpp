#include "scan/ends/file_end_mkv.h"

#include <cstring>

namespace {

constexpr std::uint8_t kEbml[] = {0x1A, 0x45, 0xDF, 0xA3};
constexpr std::uint8_t kSegment[] = {0x18, 0x53, 0x80, 0x67};

}  // namespace

void matroskaEnd::step(std::uint64_t at, const std::uint8_t* header) {
    switch (now) {
        case phase::ebml:
        case phase::segment: {
            // The element's ID, then the first byte of its size, which tells the size's length.
            if (std::memcmp(header, now == phase::ebml ? kEbml : kSegment, 4) != 0) return fail();
            int length = 1;
            while (length <= 8 && !(header[4] & (0x80 >> (length - 1)))) ++length;
            if (length > 8) return fail();
            sizeBytes[0] = header[4];
            sizeLength = length;
            now = now == phase::ebml ? phase::ebmlSize : phase::segmentSize;
            if (length == 1) return element(at + 5);
            return expect(at + 5, static_cast<std::size_t>(length - 1));
        }
        case phase::ebmlSize:
        case phase::segmentSize:
            std::memcpy(sizeBytes + 1, header, static_cast<std::size_t>(sizeLength - 1));
            return element(at + static_cast<std::uint64_t>(sizeLength) - 1);
        case phase::end: return endAt(at);       // the byte after the segment has come
        case phase::unknownSize: return fail();  // the limit is reached without an end
    }
}

// The element's size is gathered; its data begins at dataAt.
void matroskaEnd::element(std::uint64_t dataAt) {
    std::uint64_t size = sizeBytes[0] & (0xFF >> sizeLength);
    bool unknown = size == (0xFFu >> sizeLength);
    for (int i = 1; i < sizeLength; ++i) {
        size = size << 8 | sizeBytes[i];
        unknown = unknown && sizeBytes[i] == 0xFF;
    }
    const bool header = now == phase::ebmlSize;
    if (unknown) {
        if (header) return fail();
        now = phase::unknownSize;
        known = dataAt;
        return expect(limit, 1);
    }
    if (size > limit || dataAt + size > limit) return fail();
    known = dataAt + size;
    now = header ? phase::segment : phase::end;
    expect(known, header ? 5 : 1);
}
