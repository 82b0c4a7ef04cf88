#pragma once
// The end of a RIFF file (AVI, WAV, WEBP) or of an IFF "FORM" file (AIFF, AIFF-C, the same
// chunks with big-endian sizes): the size in its header, the later "RIFF....AVIX" parts of a
// large (OpenDML) AVI included. Inside, the chunk chain is followed, lists included: where no
// chunk header stands where the next must be, the file was stored in fragments and ends there.
#include <vector>

#include "scan/ends/file_end.h"

enum class chunkForm {
    riff,  // "RIFF", little-endian sizes
    iff,   // "FORM", big-endian sizes
};

class riffEnd : public headerChain {
public:
    explicit riffEnd(std::uint64_t limit, chunkForm form = chunkForm::riff) : limit(limit), form(form) {
        expect(0, 12);
    }
    bool holdsHeaderAt(std::uint64_t offset, const std::uint8_t* sector, std::size_t count) const override;
    bool completeAt(std::uint64_t offset) const override;

protected:
    void step(std::uint64_t at, const std::uint8_t* header) override;
    std::uint64_t claimed() const override { return partEnd; }

private:
    void chunk(std::uint64_t at, const std::uint8_t* header);
    void nextChunk(std::uint64_t at);
    std::uint32_t sizeOf(const std::uint8_t* header) const;  // of the chunk whose header this is

    const std::uint64_t limit;
    const chunkForm form;
    bool openDml = false;              // an AVI: later AVIX parts belong to it
    bool atPartEnd = false;            // the next header is where the current RIFF part ends
    std::uint64_t partEnd = 0;         // where the current RIFF part ends
    std::vector<std::uint64_t> lists;  // the ends of the lists the chain is in, innermost last
};
