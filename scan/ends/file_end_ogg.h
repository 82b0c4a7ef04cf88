#pragma once
// The end of an Ogg file: right after the page that ends its last logical stream (the pages
// flagged "end of stream", one for each stream begun). The pages are walked by their segment
// tables; their checksums are not computed. Where no page stands where the next must be, the
// rest of the file lies elsewhere, and it runs on to the next header.
#include <vector>

#include "scan/ends/file_end.h"

class oggEnd : public headerChain {
public:
    explicit oggEnd(std::uint64_t limit) : limit(limit) { expect(0, 16); }

protected:
    void step(std::uint64_t at, const std::uint8_t* header) override;
    std::uint64_t claimed() const override { return next(); }

private:
    enum class phase { pageStart, pageRest, segments, trailer };
    void endPage();

    const std::uint64_t limit;
    phase now = phase::pageStart;
    std::uint8_t flags = 0;
    std::uint8_t serial[4] = {};
    std::uint32_t segmentsLeft = 0;   // entries of the segment table still to read
    std::uint64_t bodyBytes = 0;      // the sum of those read
    std::vector<std::uint32_t> open;  // the serial numbers of the streams begun and not ended
};
