#pragma once
// The end of a JPEG: the end-of-image marker that closes it. The segments are walked by their
// lengths (a thumbnail inside an APP segment is passed over with it), then the entropy-coded
// data, where FF 00 and the restart markers belong to the data. A multi-picture JPEG, whose
// APP2 "MPF" segment lists further images, ends after the last of them.
#include <vector>

#include "scan/ends/file_end.h"

class jpegEnd : public fileEnd {
public:
    explicit jpegEnd(std::uint64_t limit) : limit(limit) {}

    // A segment before the scan data that a reader of the metadata wants: an APP1 segment
    // (EXIF, XMP) or the first start of scan. offset: of its marker; length: marker included.
    struct segmentAt {
        std::uint8_t marker;
        std::uint64_t offset;
        std::uint64_t length;
    };
    // The image can be read: a start of image, whole segments, a frame header and a scan.
    bool scanReached() const { return scanHeaderPassed; }
    const std::vector<segmentAt>& segments() const { return wanted; }
    // The bytes ahead that the walk does not look at: the body of a segment it passes over.
    // A reader that can seek counts them with passOver() instead of feeding them.
    std::uint64_t skippable() const;
    // A segment body passed over, or scan data: zeros there hide no marker of its own, and the
    // walk still finds the image's end behind them.
    bool survivesGap(std::uint64_t count) const override;

    // Inside a header segment only a bare JPEG (an embedded thumbnail or preview) may start on
    // a sector: another type's header, or a camera photo's own start, means that the file was
    // cut short inside the segment and the next file begins there.
    bool holdsHeaderAt(std::uint64_t offset, const std::uint8_t* sector, std::size_t count) const override;

    // A JPEG cut by another file may go on behind it: the copy walks the candidate bytes on
    // from where this walk stands, and takes restart markers only in their order.
    std::unique_ptr<fileEnd> continuationWalk() const override;
    std::uint64_t lostAt() const override { return walkAt; }

protected:
    void consume(const std::uint8_t* bytes, std::size_t count) override;
    std::uint64_t claimed() const override;

private:
    enum class phase { start, marker, code, length, body, entropy, entropyMarker, moreImages };

    void onMarker(std::uint8_t code, std::uint64_t at);
    void onSegmentLength(std::uint64_t at);
    void onImageEnd(std::uint64_t at);
    void readMultiPicture();

    const std::uint64_t limit;
    phase now = phase::start;
    std::uint8_t segment = 0;  // the marker of the segment in hand
    std::uint8_t lengthBytes[2] = {};
    int lengthHave = 0;
    std::uint64_t bodyEnd = 0;  // where the segment in hand ends
    bool keepBody = false;      // the body is an APP2 segment that may list more images
    std::vector<std::uint8_t> kept;
    std::uint64_t keptAt = 0;     // the file offset of kept[0]
    std::uint64_t imagesEnd = 0;  // past the last image that a multi-picture index lists
    bool frameSeen = false;
    bool scanStarted = false;  // the first scan's data has begun
    bool scanHeaderPassed = false;
    int nextRestart = 0;           // of the scan in hand: RST0 to RST7 in turn
    bool restartsInOrder = false;  // a restart out of its turn fails the walk
    std::uint64_t walkAt = 0;      // the offset of the step in hand: where a failure lies
    std::vector<segmentAt> wanted;
};
