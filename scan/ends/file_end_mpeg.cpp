#include "scan/ends/file_end_mpeg.h"

#include <cstring>

namespace {

constexpr std::uint8_t kPack = 0xBA;
constexpr std::uint8_t kProgramEnd = 0xB9;
constexpr std::uint8_t kSystemHeader = 0xBB;  // and the stream identifiers above it

bool startCode(const std::uint8_t* bytes) { return bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1; }

}  // namespace

void mpegPsEnd::step(std::uint64_t at, const std::uint8_t* header) {
    if (at == 0) return pack(0, header);
    if (awaiting == part::packRest) {
        std::uint8_t fields[kPackFields];
        std::memcpy(fields, packStart, kPacketStart);
        std::memcpy(fields + kPacketStart, header, kPackFields - kPacketStart);
        return pack(at - kPacketStart, fields);
    }
    if (awaiting == part::packStuffing) {
        awaiting = part::packet;
        // The last two fields: the mux rate's marker bits and the stuffing's length.
        if ((header[0] & 0x03) != 0x03) return packets ? endAt(at - kPackFields) : fail();
        return expect(at + 2 + (header[1] & 0x07), kPacketStart);
    }
    const std::uint8_t code = header[3];
    if (code == kProgramEnd && startCode(header)) return endAt(at + 4);
    // No packet where the next must start: the stream ended there without its end code (as
    // many writers leave it), or its next fragment lies elsewhere. A pack alone is no stream.
    if (!startCode(header) || (code < kSystemHeader && code != kPack)) return packets ? endAt(at) : fail();
    if (code == kPack) {
        std::memcpy(packStart, header, kPacketStart);
        awaiting = part::packRest;
        return expect(at + kPacketStart, kPackFields - kPacketStart);
    }
    ++packets;
    const std::uint64_t end = at + kPacketStart + ((std::uint64_t{header[4]} << 8) | header[5]);
    if (end > limit) return fail();
    expect(end, kPacketStart);
}

// A pack header's fields carry fixed marker bits: an MPEG-2 pack starts its fields with 01 (and
// has two more, read next), an MPEG-1 pack with 0010.
void mpegPsEnd::pack(std::uint64_t at, const std::uint8_t* fields) {
    awaiting = part::packet;
    const std::uint8_t* f = fields + 4;
    const bool mpeg2 = (f[0] & 0xC4) == 0x44 && (f[2] & 0x04) && (f[4] & 0x04) && (f[5] & 0x01);
    const bool mpeg1 = (f[0] & 0xF1) == 0x21 && (f[2] & 0x01) && (f[4] & 0x01) && (f[5] & 0x80) && (f[7] & 0x01);
    if (!startCode(fields) || fields[3] != kPack || !(mpeg1 || mpeg2)) {
        return packets ? endAt(at) : fail();  // a pack header that is none: as a missing packet
    }
    if (at + kPackFields + 2 + 7 > limit) return fail();
    if (mpeg2) awaiting = part::packStuffing;
    expect(at + kPackFields, mpeg2 ? 2 : kPacketStart);
}

bool mpegPsEnd::completeAt(std::uint64_t offset) const {
    return current() == state::following && packets > 0 && offset == next() && awaiting == part::packet;
}

bool mpegPsEnd::holdsHeaderAt(std::uint64_t offset, const std::uint8_t* sector, std::size_t count) const {
    return fileEnd::holdsHeaderAt(offset, sector, count) || ownHeaderAt(offset, sector, count);
}

bool mpegPsEnd::ownHeaderAt(std::uint64_t offset, const std::uint8_t* sector, std::size_t count) const {
    return current() == state::following && offset == next() && awaiting == part::packet && count >= 4 &&
           startCode(sector);
}
