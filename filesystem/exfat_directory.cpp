#include "filesystem/exfat_directory.h"

#include "filesystem/little_endian.h"
#include "filesystem/name_encoding.h"

namespace {

constexpr std::uint8_t kInUse = 0x80;
constexpr std::uint8_t kFile = 0x85;
constexpr std::uint8_t kStream = 0xC0;
constexpr std::uint8_t kName = 0xC1;
constexpr std::uint16_t kFolderAttribute = 0x10;
constexpr std::uint8_t kAllocationPossible = 0x01;
constexpr std::uint8_t kNoFatChain = 0x02;
constexpr std::size_t kNameUnits = 15;
constexpr std::uint8_t kLeastSecondaries = 2;
constexpr std::uint8_t kMostSecondaries = 18;

std::uint8_t typeCode(std::uint8_t type) { return type | kInUse; }

// The entry types exFAT defines: allocation bitmap, up-case table, volume label, file, volume
// GUID, padding, stream, name, vendor extension and allocation.
bool definedType(std::uint8_t type) {
    switch (typeCode(type)) {
        case 0x81:
        case 0x82:
        case 0x83:
        case 0x85:
        case 0xA0:
        case 0xA1:
        case 0xA2:
        case 0xC0:
        case 0xC1:
        case 0xE0:
        case 0xE1: return true;
        default: return false;
    }
}

// The set's checksum over its entries, the file entry's own checksum field left out; a deleted
// set's entries are summed with their in-use bit given back.
std::uint16_t setChecksum(const std::uint8_t* set, std::size_t entries, bool deleted) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < entries * kDirectoryEntryBytes; ++i) {
        if (i == 2 || i == 3) continue;
        std::uint8_t byte = set[i];
        if (deleted && i % kDirectoryEntryBytes == 0) byte |= kInUse;
        sum = static_cast<std::uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + byte);
    }
    return sum;
}

// The entries a file entry set holds when its first entries have its shape: a count of
// secondaries in range, then a stream entry and as many name entries as its name needs, of
// the file entry's state. 0 when they do not. whole: the bytes hold the set; when they end
// before it, its shape is checked as far as they go.
std::size_t setEntries(const std::uint8_t* bytes, std::size_t length, bool& whole) {
    whole = false;
    if (length < kDirectoryEntryBytes || typeCode(bytes[0]) != kFile) return 0;
    const std::uint8_t state = bytes[0] & kInUse;
    const std::uint8_t secondaries = bytes[1];
    if (secondaries < kLeastSecondaries || secondaries > kMostSecondaries) return 0;
    const std::size_t entries = std::size_t{secondaries} + 1;
    if (length < 2 * kDirectoryEntryBytes) return entries;
    const std::uint8_t* stream = bytes + kDirectoryEntryBytes;
    if (stream[0] != ((kStream & ~kInUse) | state)) return 0;
    const std::size_t nameLength = stream[3];
    const std::size_t nameEntries = (nameLength + kNameUnits - 1) / kNameUnits;
    if (nameLength == 0 || 1 + nameEntries > secondaries) return 0;
    for (std::size_t i = 0; i < nameEntries; ++i) {
        const std::size_t at = (2 + i) * kDirectoryEntryBytes;
        if (at + kDirectoryEntryBytes > length) return entries;
        if (bytes[at] != ((kName & ~kInUse) | state)) return 0;
    }
    if (entries * kDirectoryEntryBytes > length) return entries;
    whole = true;
    return entries;
}

}  // namespace

SetShape exfatSetAt(const std::uint8_t* bytes, std::size_t length) {
    bool whole = false;
    const std::size_t entries = setEntries(bytes, length, whole);
    if (entries == 0) return SetShape::none;
    if (!whole) return SetShape::cut;
    const bool deleted = (bytes[0] & kInUse) == 0;
    return setChecksum(bytes, entries, deleted) == le16(bytes + 2) ? SetShape::agrees : SetShape::none;
}

EntriesShape exfatEntriesShape(const std::uint8_t* bytes, std::size_t length) {
    EntriesShape shape;
    for (std::size_t at = 0; at + kDirectoryEntryBytes <= length; at += kDirectoryEntryBytes) {
        if (bytes[at] == 0) {
            shape.ended = true;
            return shape;
        }
        if (!definedType(bytes[at])) {
            shape.wellFormed = false;
            return shape;
        }
    }
    return shape;
}

std::vector<CardEntry> exfatFolderEntries(const std::uint8_t* bytes, std::size_t length) {
    std::vector<CardEntry> entries;
    for (std::size_t at = 0; at + kDirectoryEntryBytes <= length;) {
        const std::uint8_t* set = bytes + at;
        if (set[0] == 0) break;
        if (exfatSetAt(set, length - at) != SetShape::agrees) {
            at += kDirectoryEntryBytes;
            continue;
        }
        const std::uint8_t* stream = set + kDirectoryEntryBytes;
        CardEntry entry;
        entry.at = at;
        entry.deleted = (set[0] & kInUse) == 0;
        entry.isFolder = (le16(set + 4) & kFolderAttribute) != 0;
        entry.created = exfatTime(le32(set + 8), set[20], set[22]);
        entry.modified = exfatTime(le32(set + 12), set[21], set[23]);
        entry.accessed = exfatTime(le32(set + 16), 0, set[24]);
        if (stream[1] & kAllocationPossible) {
            entry.firstCluster = le32(stream + 20);
            entry.size = le64(stream + 24);
            entry.contiguous = (stream[1] & kNoFatChain) != 0;
        }
        std::vector<std::uint16_t> units;
        const std::size_t nameLength = stream[3];
        for (std::size_t i = 0; i < nameLength; ++i) {
            const std::uint8_t* name = set + (2 + i / kNameUnits) * kDirectoryEntryBytes;
            units.push_back(le16(name + 2 + 2 * (i % kNameUnits)));
        }
        entry.name = utf8FromUtf16(units);
        entries.push_back(std::move(entry));
        at += (std::size_t{set[1]} + 1) * kDirectoryEntryBytes;
    }
    return entries;
}
