/*
 * Follows an Ogg file from page to page without keeping the page bodies. A page header is gathered
 * in pieces, its segment table is summed to learn the body's length, and the next header is asked
 * for behind that body. The flags and serial number picked up on the way let endPage() keep the
 * list of open streams; when a page empties that list, it is the file's last.
 */
#include "scan/ends/file_end_ogg.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint8_t kBeginning = 0x02;
constexpr std::uint8_t kEnd = 0x04;
constexpr std::size_t kMostStreams = 32;
constexpr std::size_t kPageHeader = 27;

std::uint32_t littleEndian32(const std::uint8_t* b) {
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

}  // namespace

void oggEnd::step(std::uint64_t at, const std::uint8_t* header) {
    switch (now) {
        case phase::pageStart:
            // "OggS", version 0, the flags, the granule position, then the serial number.
            if (std::memcmp(header, "OggS", 4) != 0 || header[4] != 0 || (header[5] & ~7) != 0) return fail();
            flags = header[5];
            // The serial number straddles two reads: bytes 14 and 15 come here, 16 and 17 start
            // the next piece.
            serial[0] = header[14];
            serial[1] = header[15];
            now = phase::pageRest;
            return expect(at + 16, kPageHeader - 16);
        case phase::pageRest:
            // The rest of the serial number, the page number, the checksum, the segment count.
            serial[2] = header[0];
            serial[3] = header[1];
            segmentsLeft = header[10];
            bodyBytes = 0;
            if (segmentsLeft == 0) return endPage();
            now = phase::segments;
            // The table is read in pieces of at most 16 entries: 40 segments come as 16, 16 and 8.
            return expect(at + 11, std::min<std::uint32_t>(segmentsLeft, 16));
        case phase::segments: {
            const std::uint32_t entries = std::min<std::uint32_t>(segmentsLeft, 16);
            for (std::uint32_t i = 0; i < entries; ++i) bodyBytes += header[i];
            segmentsLeft -= entries;
            if (segmentsLeft == 0) return endPage();
            return expect(at + entries, std::min<std::uint32_t>(segmentsLeft, 16));
        }
        case phase::trailer: return endAt(at);  // the byte after the last page has come
    }
}

void oggEnd::endPage() {
    const std::uint32_t stream = littleEndian32(serial);
    const auto found = std::find(open.begin(), open.end(), stream);
    if (flags & kBeginning) {
        if (found != open.end() || open.size() == kMostStreams) return fail();
        open.push_back(stream);
    } else if (found == open.end()) {
        return fail();  // a page of a stream that never began here
    }
    // Taken before expect() below sets a new position.
    const std::uint64_t tableEnd = next();
    const std::uint64_t pageEnd = tableEnd + bodyBytes;
    if (pageEnd > limit) return fail();
    if (flags & kEnd) {
        // Searched anew: for a page that both begins and ends its stream, the push_back above has
        // made `found` invalid.
        open.erase(std::find(open.begin(), open.end(), stream));
        if (open.empty()) {
            now = phase::trailer;
            return expect(pageEnd, 1);
        }
    }
    now = phase::pageStart;
    expect(pageEnd, 16);
}
