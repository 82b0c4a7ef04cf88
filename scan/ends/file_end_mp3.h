#pragma once
// The end of an MP3 file: an ID3v2 tag by its size, where the file begins with one, then the
// audio frames walked by the lengths their headers give, then an ID3v1 tag where one follows.
// The file ends where no frame of the same stream follows. No frame right after the tag: no file
// starts there when that is in the header sector; else the audio lies elsewhere, and the file
// runs on to the next header. A file that begins with a frame has only its sync bits for a
// header: it starts only where the frames after the first follow each other too.
#include "scan/ends/file_end.h"

class mp3End : public headerChain {
public:
    explicit mp3End(std::uint64_t limit) : limit(limit) { expect(0, 10); }
    bool holdsHeaderAt(std::uint64_t offset, const std::uint8_t* sector, std::size_t count) const override;
    std::uint64_t firstCheckLength() const override;

protected:
    void step(std::uint64_t at, const std::uint8_t* header) override;
    std::uint64_t claimed() const override { return next(); }

private:
    enum class phase { tag, frame, trailer };

    bool ofTheStream(const std::uint8_t* header) const;

    const std::uint64_t limit;
    phase now = phase::tag;
    std::uint32_t stream = 0;  // the version, layer and sample rate bits of the first frame
    std::uint32_t frames = 0;  // walked so far, up to kFramesChecked
    bool untagged = false;     // the file begins with its first frame
};

// The length of the MPEG audio frame that this 4-byte header begins, or 0 when it begins none.
std::uint32_t mpegFrameLength(const std::uint8_t* header);
