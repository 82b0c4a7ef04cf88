#pragma once
// The end of a FLAC file. The metadata blocks are walked by their lengths (the pictures among
// them are the file's own); the first, the stream info, gives the total number of samples.
// Frames carry no length, so the frame headers are searched (sync code and a valid header
// checksum) for the frame that holds the last sample: the file ends where that frame's
// checksum first closes, no shorter than the stream's shortest frame (a false close inside the
// frame has a chance of about its length in 65536). Without a total (0: unknown), the file
// runs on to the next header.
#include <cstdint>

#include "scan/ends/file_end.h"

class flacEnd : public fileEnd {
public:
    explicit flacEnd(std::uint64_t limit) : limit(limit) {}

protected:
    void consume(const std::uint8_t* bytes, std::size_t count) override;
    std::uint64_t claimed() const override { return known; }

private:
    enum class phase { blockHeader, streamInfo, blockBody, frameHeader, lastFrame, unknownTotal };
    void onBlockHeader(std::uint64_t at);
    void onStreamInfo();
    bool onFrameHeader();  // true when the gathered bytes are a whole header of the last frame

    const std::uint64_t limit;
    phase now = phase::blockHeader;
    std::uint8_t gathered[34] = {};
    std::size_t have = 0;
    std::size_t want = 8;  // the signature and the first block header
    bool lastBlock = false;
    std::uint64_t bodyEnd = 0;
    std::uint64_t known = 0;       // the end of the metadata
    std::uint32_t fixedBlock = 0;  // the stream's block size (fixed-size streams)
    std::uint64_t totalSamples = 0;
    std::uint32_t shortestFrame = 0;  // of the stream's frames; 0: not told
    std::uint32_t longestFrame = 0;   // 0: not told
    std::uint64_t frameAt = 0;        // of the last frame, once found
    std::uint16_t checksum = 0;       // of the last frame's bytes so far
};
