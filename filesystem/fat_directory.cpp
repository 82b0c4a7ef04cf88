#include "filesystem/fat_directory.h"

#include <array>
#include <cstring>
#include <string_view>

#include "filesystem/little_endian.h"
#include "filesystem/name_encoding.h"

namespace {

constexpr std::uint8_t kDeleted = 0xE5;
constexpr std::uint8_t kStandsForE5 = 0x05;  // a live name whose first byte is 0xE5 stores 0x05
constexpr std::uint8_t kLongName = 0x0F;     // read-only, hidden, system and volume label at once
constexpr std::uint8_t kVolumeLabel = 0x08;
constexpr std::uint8_t kFolder = 0x10;
constexpr std::uint8_t kLastLongPart = 0x40;
constexpr int kMostLongParts = 20;  // 255 characters, 13 to an entry
constexpr std::size_t kPartUnits = 13;

using LongPart = std::array<std::uint16_t, kPartUnits>;

bool isLongNameEntry(const std::uint8_t* e) { return (e[11] & 0x3F) == kLongName; }

// A long-name entry's shape: type 0 and no cluster.
bool longNameShaped(const std::uint8_t* e) { return e[12] == 0 && le16(e + 26) == 0; }

bool deletedLongName(const std::uint8_t* e) { return e[0] == kDeleted && isLongNameEntry(e) && longNameShaped(e); }

LongPart partOf(const std::uint8_t* e) {
    LongPart part{};
    for (std::size_t i = 0; i < 5; ++i) part[i] = le16(e + 1 + 2 * i);
    for (std::size_t i = 0; i < 6; ++i) part[5 + i] = le16(e + 14 + 2 * i);
    for (std::size_t i = 0; i < 2; ++i) part[11 + i] = le16(e + 28 + 2 * i);
    return part;
}

bool endsName(const LongPart& part) {
    for (std::uint16_t unit : part) {
        if (unit == 0) return true;
    }
    return false;
}

// The parts from the first on, up to the terminator (the 0xFFFF after it is padding).
std::string longNameOf(const std::vector<LongPart>& parts) {
    std::vector<std::uint16_t> units;
    for (const LongPart& part : parts) {
        for (std::uint16_t unit : part) {
            if (unit == 0) return utf8FromUtf16(units);
            units.push_back(unit);
        }
    }
    return utf8FromUtf16(units);
}

bool shortNameByte(std::uint8_t c) {
    static constexpr std::string_view kNever = "\"*+,./:;<=>?[\\]|";
    return c >= 0x20 && c != 0x7F && kNever.find(static_cast<char>(c)) == std::string_view::npos;
}

// A short entry's shape: a name of allowed bytes (the first may mark it deleted), attributes
// of the six defined bits.
bool shortEntryShaped(const std::uint8_t* e) {
    if (e[0] != kDeleted && e[0] != kStandsForE5 && (!shortNameByte(e[0]) || e[0] == ' ')) return false;
    for (int i = 1; i < 11; ++i) {
        if (!shortNameByte(e[i])) return false;
    }
    return (e[11] & 0xC0) == 0;
}

constexpr std::string_view kSelf = ".          ";
constexpr std::string_view kParent = "..         ";
static_assert(kSelf.size() == 11 && kParent.size() == 11);

bool dotEntry(const std::uint8_t* e, std::string_view name) {
    return std::memcmp(e, name.data(), 11) == 0 && (e[11] & kFolder) != 0 && !isLongNameEntry(e);
}

// The 8.3 name as shown: base and extension without their padding, in lower case where the
// entry's case bits say so.
std::string shortNameText(const std::uint8_t* name, std::uint8_t caseBits) {
    auto part = [&](int from, int count, bool lower) {
        int end = from + count;
        while (end > from && name[end - 1] == ' ') --end;
        std::string text;
        for (int i = from; i < end; ++i) {
            std::uint8_t c = name[i];
            if (lower && c >= 'A' && c <= 'Z') c = static_cast<std::uint8_t>(c - 'A' + 'a');
            appendCodePage437(text, c);
        }
        return text;
    };
    std::string text = part(0, 8, caseBits & 0x08);
    const std::string extension = part(8, 3, caseBits & 0x10);
    if (!extension.empty()) text += "." + extension;
    return text;
}

// The long-name entries before a deleted short entry at index i: deleted too, so their order
// numbers are lost, but they lie in order, the first part next to it; they carry one checksum.
std::vector<LongPart> deletedLongParts(const std::uint8_t* bytes, std::size_t i, std::uint8_t& checksum) {
    std::vector<LongPart> parts;
    for (std::size_t j = i; j > 0 && parts.size() < kMostLongParts; --j) {
        const std::uint8_t* e = bytes + (j - 1) * kDirectoryEntryBytes;
        if (!deletedLongName(e) || (!parts.empty() && e[13] != checksum)) break;
        checksum = e[13];
        parts.push_back(partOf(e));
        if (endsName(parts.back())) break;
    }
    return parts;
}

// The first letter of a deleted short name, given back from its long name where the checksum
// then agrees: a short name begins with its long name's first letter in upper case, or '_'
// where that letter has no place in a short name. A letter outside ASCII is some byte of the
// code page the writer used: any of the upper half is tried.
std::optional<std::uint8_t> firstLetterFrom(const std::string& longName, std::uint8_t* name11, std::uint8_t checksum) {
    std::vector<std::uint8_t> tries;
    for (char c : longName) {
        if (c == ' ' || c == '.') continue;  // left out of the short name
        const auto u = static_cast<std::uint8_t>(c);
        if (u < 0x80) {
            tries.push_back(u >= 'a' && u <= 'z' ? static_cast<std::uint8_t>(u - 'a' + 'A') : u);
        } else {
            for (int b = 0x80; b <= 0xFF; ++b) tries.push_back(static_cast<std::uint8_t>(b));
        }
        break;
    }
    tries.push_back('_');
    for (std::uint8_t c : tries) {
        name11[0] = c;
        if (fatShortNameChecksum(name11) == checksum) return c;
    }
    return std::nullopt;
}

class longNameRun {
public:
    void reset() { count = 0; }
    void take(const std::uint8_t* e) {
        const int order = e[0] & 0x3F;
        if (e[0] & kLastLongPart) {
            if (order < 1 || order > kMostLongParts) return reset();
            count = order;
            next = order - 1;
            checksum = e[13];
            parts.assign(static_cast<std::size_t>(order), LongPart{});
            parts[static_cast<std::size_t>(order - 1)] = partOf(e);
        } else if (count > 0 && order == next && order >= 1 && e[13] == checksum) {
            parts[static_cast<std::size_t>(order - 1)] = partOf(e);
            --next;
        } else {
            reset();
        }
    }
    // The long name, if every part came and they name this short entry.
    std::optional<std::string> nameFor(const std::uint8_t* e) const {
        if (count == 0 || next != 0 || fatShortNameChecksum(e) != checksum) return std::nullopt;
        return longNameOf(parts);
    }

private:
    int count = 0;
    int next = 0;
    std::uint8_t checksum = 0;
    std::vector<LongPart> parts;
};

}  // namespace

std::uint8_t fatShortNameChecksum(const std::uint8_t* name11) {
    std::uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}

std::optional<std::uint32_t> fatFolderParent(const std::uint8_t* bytes, std::size_t length, std::uint32_t cluster,
                                             bool fat32) {
    if (length < 2 * kDirectoryEntryBytes) return std::nullopt;
    const std::uint8_t* self = bytes;
    const std::uint8_t* parent = bytes + kDirectoryEntryBytes;
    if (!dotEntry(self, kSelf) || !dotEntry(parent, kParent)) return std::nullopt;
    auto clusterOf = [fat32](const std::uint8_t* e) {
        return (fat32 ? std::uint32_t{le16(e + 20)} << 16 : 0u) | le16(e + 26);
    };
    if (clusterOf(self) != cluster) return std::nullopt;
    return clusterOf(parent);
}

EntriesShape fatEntriesShape(const std::uint8_t* bytes, std::size_t length) {
    EntriesShape shape;
    for (std::size_t at = 0; at + kDirectoryEntryBytes <= length; at += kDirectoryEntryBytes) {
        const std::uint8_t* e = bytes + at;
        if (e[0] == 0) {
            shape.ended = true;
            return shape;
        }
        const bool fits = isLongNameEntry(e) ? longNameShaped(e) : shortEntryShaped(e) && e[0] != '.';
        if (!fits) {
            shape.wellFormed = false;
            return shape;
        }
    }
    return shape;
}

std::vector<CardEntry> fatFolderEntries(const std::uint8_t* bytes, std::size_t length, bool fat32) {
    std::vector<CardEntry> entries;
    longNameRun run;
    const std::size_t count = length / kDirectoryEntryBytes;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = bytes + i * kDirectoryEntryBytes;
        if (e[0] == 0) break;
        if (isLongNameEntry(e)) {
            if (e[0] == kDeleted || !longNameShaped(e)) {
                run.reset();
            } else {
                run.take(e);
            }
            continue;
        }
        const bool label = (e[11] & kVolumeLabel) != 0;
        if (label || e[0] == '.' || !shortEntryShaped(e)) {
            run.reset();
            continue;
        }
        CardEntry entry;
        entry.at = i * kDirectoryEntryBytes;
        entry.deleted = e[0] == kDeleted;
        std::uint8_t name11[11];
        std::memcpy(name11, e, 11);
        std::optional<std::string> longName;
        if (!entry.deleted) {
            longName = run.nameFor(e);
            if (name11[0] == kStandsForE5) name11[0] = kDeleted;
        } else {
            std::uint8_t checksum = 0;
            const std::vector<LongPart> parts = deletedLongParts(bytes, i, checksum);
            if (!parts.empty()) {
                const std::string candidate = longNameOf(parts);
                if (!candidate.empty() && firstLetterFrom(candidate, name11, checksum)) longName = candidate;
            }
            if (!longName) name11[0] = '_';
        }
        run.reset();
        entry.shortName = shortNameText(name11, e[12]);
        entry.name = longName && !longName->empty() ? *longName : entry.shortName;
        entry.isFolder = (e[11] & kFolder) != 0;
        entry.firstCluster = (fat32 ? std::uint32_t{le16(e + 20)} << 16 : 0u) | le16(e + 26);
        entry.size = entry.isFolder ? 0 : le32(e + 28);
        entry.created = fatTime(le16(e + 16), le16(e + 14), e[13]);
        entry.accessed = fatTime(le16(e + 18), 0, 0, true);
        entry.modified = fatTime(le16(e + 24), le16(e + 22));
        entries.push_back(std::move(entry));
    }
    return entries;
}
