#pragma once
// The end of a GIF: right after its trailer byte. The blocks are walked: the colour tables by
// the sizes their flags give, extensions and image data by their sub-blocks, each led by its
// length. A byte that begins no block breaks the chain: the rest of the file lies elsewhere, and
// it runs on to the next header.
#include "scan/ends/file_end.h"

class gifEnd : public headerChain {
public:
    explicit gifEnd(std::uint64_t limit) : limit(limit) { expect(0, 13); }

protected:
    void step(std::uint64_t at, const std::uint8_t* header) override;
    std::uint64_t claimed() const override { return next(); }

private:
    enum class phase { block, label, imageDescriptor, codeSize, subBlock, trailer };
    void to(phase then, std::uint64_t at, std::size_t bytes);

    const std::uint64_t limit;
    phase now = phase::block;
};
