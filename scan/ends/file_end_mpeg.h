#pragma once
// The end of an MPEG program stream (MPG): its packs follow each other, each a pack header and
// the packets behind it (system header, audio, video, padding), each packet by its length; the
// stream ends after the program end code (00 00 01 B9), or, since many writers leave that out,
// where no packet follows the last. A pack header inside the stream is the stream's own, not
// the start of another file.
#include "scan/ends/file_end.h"

class mpegPsEnd : public headerChain {
public:
    explicit mpegPsEnd(std::uint64_t limit) : limit(limit) { expect(0, kPackFields); }
    bool holdsHeaderAt(std::uint64_t offset, const std::uint8_t* sector, std::size_t count) const override;
    bool ownHeaderAt(std::uint64_t offset, const std::uint8_t* sector, std::size_t count) const override;
    // A stream may end after any whole pack.
    bool completeAt(std::uint64_t offset) const override;

protected:
    void step(std::uint64_t at, const std::uint8_t* header) override;
    std::uint64_t claimed() const override { return next(); }

private:
    // A pack header is read as its start code and its first fields (the whole of an MPEG-1
    // pack's 12 bytes; an MPEG-2 pack has two more and its stuffing); a packet's start code and
    // length first.
    static constexpr std::size_t kPackFields = 12;
    static constexpr std::size_t kPacketStart = 6;

    void pack(std::uint64_t at, const std::uint8_t* fields);

    const std::uint64_t limit;
    std::uint64_t packets = 0;  // followed so far
    enum class part { packet, packRest, packStuffing };
    part awaiting = part::packet;  // what the next header gathered is
    std::uint8_t packStart[6] = {};
};
