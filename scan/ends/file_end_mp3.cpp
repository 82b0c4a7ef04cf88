#include "scan/ends/file_end_mp3.h"

#include <cstring>

namespace {

// Kilobits per second by bitrate index: MPEG-1 layers I, II, III; MPEG-2 and 2.5 layer I; and
// layers II and III.
constexpr std::uint16_t kBitrates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};
constexpr std::uint32_t kSampleRates[3] = {44100, 48000, 32000};  // MPEG-1; halved for 2, quartered for 2.5

// The bits that stay the same in every frame of one stream: sync, version, layer, sample rate.
constexpr std::uint32_t kStreamBits = 0xFFFE0C00;

std::uint32_t bigEndian32(const std::uint8_t* b) {
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

// A file that begins with a frame starts only where this many frames follow each other.
constexpr std::uint32_t kFramesChecked = 3;
// The longest frame: MPEG-1 layer III at 320 kbit/s and 32 kHz, padded.
constexpr std::uint64_t kLongestFrame = 1441;

}  // namespace

std::uint32_t mpegFrameLength(const std::uint8_t* header) {
    if (header[0] != 0xFF || (header[1] & 0xE0) != 0xE0) return 0;
    const int version = (header[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
    const int layer = (header[1] >> 1) & 3;    // 1: III, 2: II, 3: I
    const int bitrateIndex = header[2] >> 4;
    const int rateIndex = (header[2] >> 2) & 3;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
    const std::uint32_t bitrate = kBitrates[table][bitrateIndex] * 1000u;
    const std::uint32_t rate = kSampleRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const std::uint32_t padding = (header[2] >> 1) & 1;
    if (layer == 3) return (12 * bitrate / rate + padding) * 4;
    const std::uint32_t perFrame = layer == 1 && !mpeg1 ? 72 : 144;
    return perFrame * bitrate / rate + padding;
}

void mp3End::step(std::uint64_t at, const std::uint8_t* header) {
    switch (now) {
        case phase::tag: {
            if (at == 0 && mpegFrameLength(header) != 0) {
                untagged = true;
                now = phase::frame;
                return step(at, header);
            }
            // "ID3", version, revision, flags, then the size in four 7-bit bytes.
            if (std::memcmp(header, "ID3", 3) != 0 || header[3] < 2 || header[3] > 4) return fail();
            std::uint32_t size = 0;
            for (int i = 6; i < 10; ++i) {
                if (header[i] & 0x80) return fail();
                size = size << 7 | header[i];
            }
            const bool footer = header[3] == 4 && (header[5] & 0x10);
            const std::uint64_t end = 10 + std::uint64_t{size} + (footer ? 10 : 0);
            if (end > limit) return fail();
            now = phase::frame;
            return expect(end, 4);
        }
        case phase::frame: {
            const std::uint32_t length = mpegFrameLength(header);
            if (length == 0 || !ofTheStream(header)) {
                if (frames == 0) return fail();  // the audio lies elsewhere
                // A frame's sync bits alone are no file: its first frames must follow each other.
                if (untagged && frames < kFramesChecked && inFirstFeed()) return fail();
                if (std::memcmp(header, "TAG", 3) == 0 && at + 128 <= limit) {
                    now = phase::trailer;
                    return expect(at + 128, 1);
                }
                return endAt(at);
            }
            if (frames == 0) stream = bigEndian32(header) & kStreamBits;
            if (frames < kFramesChecked) ++frames;
            if (at + length > limit) return endAt(at);
            return expect(at + length, 4);
        }
        case phase::trailer: return endAt(at);
    }
}

bool mp3End::ofTheStream(const std::uint8_t* header) const {
    return frames == 0 || (bigEndian32(header) & kStreamBits) == stream;
}

bool mp3End::holdsHeaderAt(std::uint64_t offset, const std::uint8_t* sector, std::size_t count) const {
    if (fileEnd::holdsHeaderAt(offset, sector, count)) return true;
    // A sector that starts with the frame due there is the file's next frame, not a new file.
    return current() == state::following && now == phase::frame && offset == next() && count >= 4 &&
           mpegFrameLength(sector) != 0 && ofTheStream(sector);
}

std::uint64_t mp3End::firstCheckLength() const { return untagged ? kFramesChecked * kLongestFrame + 4 : 0; }
