/*
 * Drives the end rules: feed() hands bytes to a rule's consume() and keeps count of the file
 * offset, and headerChain turns such a stream into whole headers for step(), whatever the sizes of
 * the feeds. fileEndFor() picks the rule for an extension. Two small checks on raw bytes stand
 * beside them.
 */
#include "scan/ends/file_end.h"

#include <algorithm>
#include <cstring>

#include "catalogue/file_type_traits.h"
#include "scan/ends/file_end_flac.h"
#include "scan/ends/file_end_gif.h"
#include "scan/ends/file_end_iso.h"
#include "scan/ends/file_end_jpeg.h"
#include "scan/ends/file_end_mkv.h"
#include "scan/ends/file_end_mp3.h"
#include "scan/ends/file_end_ogg.h"
#include "scan/ends/file_end_png.h"
#include "scan/ends/file_end_raf.h"
#include "scan/ends/file_end_riff.h"
#include "scan/ends/file_end_tiff.h"

fileEnd::state fileEnd::feed(const std::uint8_t* bytes, std::size_t count) {
    // An empty feed must change nothing: it would otherwise use up the first feed, and a bad
    // header would then count as lost instead of notAStart.
    if (now == state::following && count > 0) {
        consume(bytes, count);
        // Raised only after consume(), which takes fedBytes() as the offset of bytes[0]; firstFeed
        // likewise has to hold until fail() has read it.
        fed += count;
        firstFeed = false;
    }
    return now;
}

bool fileEnd::holdsHeaderAt(std::uint64_t offset, const std::uint8_t* sector, std::size_t count) const {
    (void)sector;
    (void)count;
    return now == state::following && offset < claimed();
}

void headerChain::consume(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t at = fedBytes();
    std::size_t i = 0;
    while (i < count && following()) {
        if (at + i < nextAt) {  // a body that is passed over
            const std::uint64_t gap = nextAt - (at + i);
            i += static_cast<std::size_t>(std::min<std::uint64_t>(gap, count - i));
            continue;
        }
        // A header may be split between feeds, so gathered and the header bytes outlive the call.
        // expect() must ask for no more than the 16 bytes header has room for.
        const std::size_t take = std::min(wanted - gathered, count - i);
        std::memcpy(header + gathered, bytes + i, take);
        gathered += take;
        i += take;
        if (gathered == wanted) {
            const std::uint64_t headerAt = nextAt;
            nextAt = headerAt + wanted;  // step() moves it on
            // step() has to call expect() or end the walk: gathered goes back to 0 only in
            // expect(), and without it the same header would be stepped again without end.
            step(headerAt, header);
            if (nextAt < at + i && following()) {
                // A header may only point forward; one that points back into bytes already
                // passed would make the walk go round.
                fail();
            }
        }
    }
}

std::unique_ptr<fileEnd> fileEndFor(const std::string& extension, std::uint64_t limit) {
    switch (traitsOf(extension).end) {
        case EndRule::jpeg: return std::make_unique<jpegEnd>(limit);
        case EndRule::riff: return std::make_unique<riffEnd>(limit);
        case EndRule::iff: return std::make_unique<riffEnd>(limit, chunkForm::iff);
        case EndRule::isoMedia: return std::make_unique<isoMediaEnd>(limit);
        case EndRule::tiff: return std::make_unique<tiffEnd>(limit);
        case EndRule::raf: return std::make_unique<rafEnd>(limit);
        case EndRule::png: return std::make_unique<pngEnd>(limit);
        case EndRule::gif: return std::make_unique<gifEnd>(limit);
        case EndRule::flac: return std::make_unique<flacEnd>(limit);
        case EndRule::ogg: return std::make_unique<oggEnd>(limit);
        case EndRule::matroska: return std::make_unique<matroskaEnd>(limit);
        case EndRule::mp3: return std::make_unique<mp3End>(limit);
        case EndRule::none: break;
    }
    return nullptr;
}

bool startsCameraPhoto(const std::uint8_t* sector, std::size_t count) {
    static constexpr std::uint8_t kSignature[] = {'E', 'x', 'i', 'f', 0, 0};
    if (count < 4 || sector[0] != 0xFF || sector[1] != 0xD8) return false;
    std::size_t at = 2;
    // Many cameras put a JFIF segment before the EXIF one.
    if (sector[2] == 0xFF && sector[3] == 0xE0 && count >= 6) at += 2 + ((std::size_t{sector[4]} << 8) | sector[5]);
    // Ten bytes are needed from here: marker, length and the six of the signature. This also stops
    // a segment length that points past the sector.
    return at + 10 <= count && sector[at] == 0xFF && sector[at + 1] == 0xE1 &&
           std::memcmp(sector + at + 4, kSignature, sizeof kSignature) == 0;
}

bool isFourCC(const std::uint8_t* bytes) {
    return std::all_of(bytes, bytes + 4, [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; });
}
