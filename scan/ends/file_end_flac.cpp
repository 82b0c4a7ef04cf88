/*
 * Finds the end of a FLAC stream by finding its last frame. consume() goes through the metadata
 * blocks, taking the block and frame sizes and the total of samples from STREAMINFO, then searches
 * the audio for frame headers. onFrameHeader() turns down frames that stop short of the total; the
 * one that reaches it is followed byte by byte until its checksum comes to zero. The bytes
 * gathered and the phase are kept between calls, so headers and frames may be split across feeds.
 */
#include "scan/ends/file_end_flac.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::uint8_t kStreamInfo = 0;
constexpr std::size_t kLongestHeader = 16;

constexpr std::array<std::uint16_t, 256> crc16Table() {
    std::array<std::uint16_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        std::uint16_t c = static_cast<std::uint16_t>(i << 8);
        // Works the polynomial 0x8005 highest bit first from a start of 0, as FLAC's frame
        // checksum does; crc16() relies on the same bit order.
        for (int bit = 0; bit < 8; ++bit) c = static_cast<std::uint16_t>(c & 0x8000 ? (c << 1) ^ 0x8005 : c << 1);
        table[i] = c;
    }
    return table;
}
constexpr std::array<std::uint16_t, 256> kCrc16 = crc16Table();

std::uint8_t crc8(const std::uint8_t* bytes, std::size_t count) {
    std::uint8_t c = 0;
    for (std::size_t i = 0; i < count; ++i) {
        c ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) c = static_cast<std::uint8_t>(c & 0x80 ? (c << 1) ^ 0x07 : c << 1);
    }
    return c;
}

std::uint16_t crc16(std::uint16_t c, std::uint8_t byte) {
    return static_cast<std::uint16_t>(c << 8 ^ kCrc16[(c >> 8) ^ byte]);
}

// The bytes of the coded frame or sample number whose first byte this is; 0 when invalid.
std::size_t numberLength(std::uint8_t first) {
    if (first < 0x80) return 1;
    for (std::size_t length = 2; length <= 7; ++length) {
        const std::uint8_t mask = static_cast<std::uint8_t>(0xFF << (7 - length));
        // The leading one bits give the length, as in UTF-8 but up to 7 bytes. For length 2 the
        // mask is 0xE0 and the pattern 0xC0, so 0xC5 gives 2; a continuation byte such as 0x80 and
        // the byte 0xFF match no length.
        if ((first & mask) == static_cast<std::uint8_t>(mask << 1)) return length;
    }
    return 0;
}

}  // namespace

void flacEnd::consume(const std::uint8_t* bytes, std::size_t count) {
    const std::uint64_t base = fedBytes();
    std::size_t i = 0;
    while (i < count && following()) {
        const std::uint64_t at = base + i;
        // This is the rule's own phase; following() reads the base class's state, which fail() and
        // endAt() set.
        switch (now) {
            case phase::blockHeader:
            case phase::streamInfo:
                gathered[have++] = bytes[i++];
                if (have < want) break;
                if (now == phase::blockHeader) {
                    onBlockHeader(at + 1);
                } else {
                    onStreamInfo();
                }
                break;
            case phase::blockBody: {
                const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(bodyEnd - at, count - i));
                i += take;
                if (base + i == bodyEnd) {
                    have = 0;
                    want = 4;
                    now = lastBlock ? phase::frameHeader : phase::blockHeader;
                    if (lastBlock) known = bodyEnd;
                }
                break;
            }
            case phase::frameHeader:
                if (have == 0) {
                    const void* sync = std::memchr(bytes + i, 0xFF, count - i);
                    // Nothing is gathered yet, so the rest of this feed can be dropped and the
                    // search goes on with the next one.
                    if (sync == nullptr) return;
                    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(sync) - bytes);
                    frameAt = base + i;
                }
                gathered[have++] = bytes[i++];
                if (have == 2 && (gathered[1] & 0xFE) != 0xF8) {
                    have = 0;  // no sync code: search on from this byte
                    // The byte that broke the sync code may itself be the 0xFF of a real one, so
                    // it is looked at again.
                    --i;
                } else if (onFrameHeader()) {
                    checksum = 0;
                    // The frame's checksum covers its header too, so the bytes already gathered
                    // are run through it first.
                    for (std::size_t k = 0; k < have; ++k) checksum = crc16(checksum, gathered[k]);
                    now = phase::lastFrame;
                }
                break;
            case phase::lastFrame:
                checksum = crc16(checksum, bytes[i++]);
                // The checksum over the frame and its own two bytes is zero where the frame ends.
                if (checksum == 0 && at + 1 - frameAt >= std::max<std::uint64_t>(kLongestHeader + 1, shortestFrame)) {
                    return endAt(at + 1);
                }
                // A longest frame of 0 means the size is not known, and then only the file's limit
                // stops the search for the end.
                if ((longestFrame != 0 && at + 1 - frameAt > longestFrame) || at + 1 >= limit) return fail();
                break;
            case phase::unknownTotal: return;
        }
    }
}

void flacEnd::onBlockHeader(std::uint64_t at) {
    const std::uint8_t* header = gathered;
    // Only the first header ends at offset 8, as it is gathered together with the four-byte stream
    // marker.
    if (at == 8) {
        if (std::memcmp(gathered, "fLaC", 4) != 0) return fail();
        header = gathered + 4;
    }
    const std::uint8_t type = header[0] & 0x7F;
    const std::uint32_t length = std::uint32_t{header[1]} << 16 | std::uint32_t{header[2]} << 8 | header[3];
    lastBlock = header[0] & 0x80;
    // STREAMINFO must be the first block, may not come again and is 34 bytes long; type 127 is
    // invalid in the format.
    if (type == 127 || (at == 8) != (type == kStreamInfo) || (type == kStreamInfo && length != 34)) return fail();
    bodyEnd = at + length;
    if (bodyEnd > limit) return fail();
    known = bodyEnd;
    have = 0;
    if (type == kStreamInfo) {
        want = 34;
        now = phase::streamInfo;
        return;
    }
    now = phase::blockBody;
    // An empty block has no body bytes to bring consume() to bodyEnd, so the next phase is set
    // here.
    if (length == 0) {
        want = 4;
        now = lastBlock ? phase::frameHeader : phase::blockHeader;
    }
}

void flacEnd::onStreamInfo() {
    const std::uint8_t* info = gathered;
    const std::uint32_t shortestBlock = std::uint32_t{info[0]} << 8 | info[1];
    const std::uint32_t longestBlock = std::uint32_t{info[2]} << 8 | info[3];
    shortestFrame = std::uint32_t{info[4]} << 16 | std::uint32_t{info[5]} << 8 | info[6];
    longestFrame = std::uint32_t{info[7]} << 16 | std::uint32_t{info[8]} << 8 | info[9];
    totalSamples = std::uint64_t{info[13] & 0x0Fu} << 32 | std::uint64_t{info[14]} << 24 |
                   std::uint64_t{info[15]} << 16 | std::uint64_t{info[16]} << 8 | info[17];
    if (shortestBlock < 16 || longestBlock < shortestBlock) return fail();
    // 0 stands for a stream of varying block size, in which a frame number alone cannot be turned
    // into a sample number.
    fixedBlock = shortestBlock == longestBlock ? shortestBlock : 0;
    have = 0;
    want = 4;
    now = lastBlock ? (totalSamples == 0 ? phase::unknownTotal : phase::frameHeader) : phase::blockHeader;
}

bool flacEnd::onFrameHeader() {
    // Called after each byte gathered; the fifth is the first of the coded number, without which
    // the header's length is not known.
    if (have < 5) return false;
    const std::uint8_t sizeCode = gathered[2] >> 4;
    const std::uint8_t rateCode = gathered[2] & 0x0F;
    const std::size_t number = numberLength(gathered[4]);
    // Four fixed bytes, the coded number, up to two bytes each for block size and sample rate, and
    // the CRC-8: from 6 to 16 bytes.
    const std::size_t length = 4 + number +
                               (sizeCode == 6   ? 1
                                : sizeCode == 7 ? 2
                                                : 0) +
                               (rateCode == 12                     ? 1
                                : rateCode == 13 || rateCode == 14 ? 2
                                                                   : 0) +
                               1;
    const auto rejected = [this] {
        have = 0;
        return false;
    };
    if (sizeCode == 0 || rateCode == 15 || (gathered[3] & 1) || number == 0) return rejected();
    if (have < length) return false;
    if (crc8(gathered, length - 1) != gathered[length - 1]) return rejected();
    // The first byte gives the bits below its length marker, each further byte six more. For a
    // two-byte number the mask is 0x7F >> 2 = 0x1F, so 0xC5 0x81 gives 5 * 64 + 1 = 321.
    std::uint64_t value = number == 1 ? gathered[4] : gathered[4] & (0x7F >> number);
    for (std::size_t k = 1; k < number; ++k) value = value << 6 | (gathered[4 + k] & 0x3F);
    const std::uint8_t* extra = gathered + 4 + number;
    std::uint32_t samples = 0;
    if (sizeCode == 1) samples = 192;
    if (sizeCode >= 2 && sizeCode <= 5) samples = 576u << (sizeCode - 2);
    if (sizeCode == 6) samples = extra[0] + 1u;
    if (sizeCode == 7) samples = (std::uint32_t{extra[0]} << 8 | extra[1]) + 1u;
    if (sizeCode >= 8) samples = 256u << (sizeCode - 8);
    const bool variable = gathered[1] & 1;
    if (!variable && fixedBlock == 0) return rejected();
    // A fixed-size stream numbers its frames, a variable one its samples. With blocks of 4096 and
    // 45000 samples in all, frame 9 ends at 40960 and is turned down; frame 10 starts at 40960 and
    // with 4040 samples reaches the total.
    const std::uint64_t first = variable ? value : value * fixedBlock;
    if (first + samples < totalSamples) return rejected();  // an earlier frame: search on
    return true;
}
