#pragma once
// The end of a PNG: right after its IEND chunk. The chunks are walked by their lengths; their
// checksums are not computed. A chunk whose type is no four letters breaks the chain: the rest
// of the file lies elsewhere, and it runs on to the next header.
#include "scan/ends/file_end.h"

class pngEnd : public headerChain {
public:
    explicit pngEnd(std::uint64_t limit) : limit(limit) { expect(0, 16); }

protected:
    void step(std::uint64_t at, const std::uint8_t* header) override;
    std::uint64_t claimed() const override { return next(); }

private:
    const std::uint64_t limit;
    bool atEnd = false;  // the chain is done: the byte after IEND was reached
};
