#include "scan/ends/file_end_jpeg.h"

#include <algorithm>
#include <cstring>

#include "scan/ends/inner_files.h"

namespace {

constexpr std::uint8_t kMarker = 0xFF;
constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kApp1 = 0xE1;
constexpr std::uint8_t kApp2 = 0xE2;

bool isRestart(std::uint8_t code) { return code >= 0xD0 && code <= 0xD7; }

// The markers that may follow scan data: the end of image, tables, the restart interval,
// the number of lines, a comment or an application segment, the next scan.
bool betweenScans(std::uint8_t code) {
    return code == kEndOfImage || code == 0xC4 || code == 0xDB || code == 0xDD || code == 0xDC || code == 0xFE ||
           code == kStartOfScan || (code >= 0xE0 && code <= 0xEF);
}

// The shortest length field that a segment can have: a quantisation table of 64 entries, a
// Huffman table of its 16 counts, a frame of one component, a scan of one component, the
// restart interval (exactly 4).
bool plausibleLength(std::uint8_t code, std::uint32_t length) {
    if (code == 0xDB) return length >= 67;
    if (code == 0xC4) return length >= 19;
    if (code == 0xDD) return length == 4;
    if (code == kStartOfScan) return length >= 8;
    if (code >= 0xC0 && code <= 0xCF && code != 0xC8 && code != 0xCC) return length >= 11;
    return length >= 2;
}

std::uint32_t read(const std::uint8_t* bytes, int count, bool bigEndian) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value |= std::uint32_t{bytes[i]} << (8 * (bigEndian ? count - 1 - i : i));
    return value;
}

// The most APP1 segments listed for a metadata reader.
constexpr std::size_t kMostWantedSegments = 16;

// The most images a multi-picture index is read for.
constexpr std::uint32_t kMostImages = 64;

}  // namespace

std::uint64_t jpegEnd::skippable() const {
    return now == phase::body && !keepBody && bodyEnd > fedBytes() ? bodyEnd - fedBytes() : 0;
}

bool jpegEnd::survivesGap(std::uint64_t count) const { return skippable() >= count || now == phase::entropy; }

std::uint64_t jpegEnd::claimed() const {
    // Only the header segments claim their extent (an EXIF thumbnail on a sector start is
    // theirs): what follows the first scan can be junk read as a segment.
    if (now == phase::body && !scanStarted) return bodyEnd;
    if (now == phase::moreImages) return imagesEnd;
    return 0;
}

bool jpegEnd::holdsHeaderAt(std::uint64_t offset, const std::uint8_t* sector, std::size_t count) const {
    if (!fileEnd::holdsHeaderAt(offset, sector, count)) return false;
    if (now == phase::moreImages) return true;    // the further images of a multi-picture file
    return startsMotionJpegFrame(sector, count);  // a thumbnail: a bare JPEG, no photo of its own
}

std::unique_ptr<fileEnd> jpegEnd::continuationWalk() const {
    auto walk = std::make_unique<jpegEnd>(*this);
    walk->restartsInOrder = true;
    return walk;
}

void jpegEnd::consume(const std::uint8_t* bytes, std::size_t count) {
    const std::uint64_t base = fedBytes();
    std::size_t i = 0;
    while (i < count && following()) {
        const std::uint64_t at = base + i;
        walkAt = at;
        switch (now) {
            case phase::start:
                // SOI; the first marker is checked by the header.
                if (at == 0 && bytes[i] != kMarker) return fail();
                if (at == 1) {
                    if (bytes[i] != kStartOfImage) return fail();
                    now = phase::marker;
                }
                ++i;
                break;
            case phase::marker:
                if (bytes[i] != kMarker) return fail();
                now = phase::code;
                ++i;
                break;
            case phase::code:
                ++i;
                if (bytes[i - 1] != kMarker) onMarker(bytes[i - 1], at + 1);  // FF before a marker is fill
                break;
            case phase::length:
                lengthBytes[lengthHave++] = bytes[i++];
                if (lengthHave == 2) onSegmentLength(at + 1);
                break;
            case phase::body: {
                const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(bodyEnd - at, count - i));
                if (keepBody) kept.insert(kept.end(), bytes + i, bytes + i + take);
                i += take;
                if (base + i == bodyEnd) {
                    if (keepBody) readMultiPicture();
                    if (segment == kStartOfScan && frameSeen) scanHeaderPassed = true;
                    if (segment == kStartOfScan) {
                        scanStarted = true;
                        nextRestart = 0;
                    }
                    now = segment == kStartOfScan ? phase::entropy : phase::marker;
                }
                break;
            }
            case phase::entropy: {
                const void* found = std::memchr(bytes + i, kMarker, count - i);
                if (found == nullptr) return;
                i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes) + 1;
                now = phase::entropyMarker;
                break;
            }
            case phase::entropyMarker: {
                const std::uint8_t code = bytes[i++];
                if (isRestart(code)) {
                    if (restartsInOrder && code != 0xD0 + nextRestart) return fail();
                    nextRestart = (nextRestart + 1) % 8;
                    now = phase::entropy;
                } else if (code == 0x00) {
                    now = phase::entropy;
                } else if (code != kMarker) {
                    // The end, or the tables and scan of a progressive JPEG; any other
                    // marker here means the scan data was cut and something else follows.
                    if (!betweenScans(code)) return fail();
                    onMarker(code, at + 1);
                }
                break;
            }
            case phase::moreImages: {
                const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(imagesEnd - at, count - i));
                i += take;
                if (base + i == imagesEnd) return endAt(imagesEnd);
                break;
            }
        }
    }
}

// A marker code, its last byte just before `at`.
void jpegEnd::onMarker(std::uint8_t code, std::uint64_t at) {
    if (code == kEndOfImage) return onImageEnd(at);
    if (code == kStartOfImage || code == 0x00) return fail();
    if (isRestart(code) || code == 0x01) {
        now = phase::marker;
        return;
    }
    segment = code;
    lengthHave = 0;
    now = phase::length;
}

void jpegEnd::onSegmentLength(std::uint64_t at) {
    const std::uint32_t length = std::uint32_t{lengthBytes[0]} << 8 | lengthBytes[1];
    if (!plausibleLength(segment, length)) return fail();
    bodyEnd = at + length - 2;
    if (bodyEnd > limit) return fail();
    keepBody = segment == kApp2 && imagesEnd == 0;
    if (segment >= 0xC0 && segment <= 0xCF && segment != 0xC4 && segment != 0xC8 && segment != 0xCC) frameSeen = true;
    const bool firstScan = segment == kStartOfScan && !scanHeaderPassed;
    if ((segment == kApp1 && !scanHeaderPassed && wanted.size() < kMostWantedSegments) || firstScan) {
        wanted.push_back(segmentAt{segment, at - 4, std::uint64_t{length} + 2});
    }
    kept.clear();
    keptAt = at;
    now = bodyEnd == at ? (segment == kStartOfScan ? phase::entropy : phase::marker) : phase::body;
}

void jpegEnd::onImageEnd(std::uint64_t at) {
    if (imagesEnd > at) {
        now = phase::moreImages;
        return;
    }
    endAt(at);
}

// The multi-picture index: after "MPF\0" a TIFF header and its first directory, whose entry
// B002 points to 16 bytes per image: attributes, size, offset from the TIFF header (0 for the
// first image, this one), two dependencies.
void jpegEnd::readMultiPicture() {
    keepBody = false;
    const std::vector<std::uint8_t> body = std::move(kept);
    kept.clear();
    if (body.size() < 16 || std::memcmp(body.data(), "MPF\0", 4) != 0) return;
    const std::uint8_t* tiff = body.data() + 4;
    const std::size_t tiffSize = body.size() - 4;
    bool big = false;
    if (std::memcmp(tiff, "MM\0*", 4) == 0) {
        big = true;
    } else if (std::memcmp(tiff, "II*\0", 4) != 0) {
        return;
    }
    const std::uint32_t directory = read(tiff + 4, 4, big);
    if (directory > tiffSize - 2) return;
    const std::uint32_t entries = read(tiff + directory, 2, big);
    for (std::uint32_t e = 0; e < entries; ++e) {
        const std::uint64_t entry = std::uint64_t{directory} + 2 + 12 * std::uint64_t{e};
        if (entry + 12 > tiffSize) return;
        if (read(tiff + entry, 2, big) != 0xB002) continue;
        const std::uint32_t length = read(tiff + entry + 4, 4, big);
        const std::uint32_t offset = read(tiff + entry + 8, 4, big);
        if (length % 16 != 0 || length / 16 > kMostImages || offset > tiffSize || length > tiffSize - offset) return;
        std::uint64_t end = 0;
        for (std::uint32_t image = 0; image < length / 16; ++image) {
            const std::uint8_t* record = tiff + offset + 16 * image;
            const std::uint32_t size = read(record + 4, 4, big);
            const std::uint32_t start = read(record + 8, 4, big);
            if (start != 0) end = std::max(end, keptAt + 4 + std::uint64_t{start} + size);
        }
        if (end <= limit) imagesEnd = end;  // a size past the limit is not believed
        return;
    }
}
