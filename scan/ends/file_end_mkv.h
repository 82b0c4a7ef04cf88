#pragma once
// The end of a Matroska file: its EBML header, then one segment whose size is given. A segment
// of unknown size (written live, never closed) has no end that can be told: the file runs on
// to the next header or its ceiling.
#include "scan/ends/file_end.h"

class matroskaEnd : public headerChain {
public:
    explicit matroskaEnd(std::uint64_t limit) : limit(limit) { expect(0, 5); }

protected:
    void step(std::uint64_t at, const std::uint8_t* header) override;
    std::uint64_t claimed() const override { return known; }

private:
    enum class phase { ebml, ebmlSize, segment, segmentSize, end, unknownSize };
    void element(std::uint64_t dataAt);

    const std::uint64_t limit;
    phase now = phase::ebml;
    std::uint64_t known = 0;
    std::uint8_t sizeBytes[8] = {};  // the element size in hand, a variable-length integer
    int sizeLength = 0;
};
