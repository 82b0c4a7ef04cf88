#pragma once
// The end of a QuickTime or ISO media file (MOV, MP4, M4A, 3GP, HEIC, AVIF, CR3): its top-level boxes
// follow each other, each by its size (32 or 64 bits); the file ends where the next is no
// top-level box.
#include "scan/ends/file_end.h"

class isoMediaEnd : public headerChain {
public:
    explicit isoMediaEnd(std::uint64_t limit) : limit(limit) { expect(0, 8); }
    bool holdsHeaderAt(std::uint64_t offset, const std::uint8_t* sector, std::size_t count) const override;
    bool completeAt(std::uint64_t offset) const override;

protected:
    void consume(const std::uint8_t* bytes, std::size_t count) override;
    void step(std::uint64_t at, const std::uint8_t* header) override;
    std::uint64_t claimed() const override { return boxEnd; }

private:
    void boxOfSize(std::uint64_t at, std::uint64_t size, std::uint64_t headerLength);

    const std::uint64_t limit;
    bool largeSize = false;  // the header gathered is the 64-bit size of the box at boxStart
    std::uint64_t boxStart = 0;
    std::uint64_t boxEnd = 0;  // the end of the box in hand
};

// Whether these bytes begin a top-level box that continues a file (any but "ftyp", which
// starts one).
bool continuesIsoMedia(const std::uint8_t* bytes, std::size_t count);
