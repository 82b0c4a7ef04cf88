/*
 * Takes a card's fingerprint, writes it as one comment line, reads that line back and tells in
 * words how two fingerprints differ. The writer and the parser must agree on the prefix, the
 * escaping and the number of samples, as the line outlives the run that wrote it. Sample positions
 * are not stored: they are worked out again from the card's size and sector size, so sample i of
 * both fingerprints means the same sector only once those two agree. The comparison therefore
 * checks them before it looks at a hash.
 */
#include "imaging/imaging_fingerprint.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "devices/sector_reader.h"

namespace {

constexpr const char* kCardComment = "# Card: ";
// The parser demands this many samples, or one per sector on a smaller card, so another value here
// makes lines already saved on larger cards fail as not whole.
constexpr std::size_t kSamples = 32;
// A card that takes longer over its samples than this is failing where they lie: the rest of
// them are left unread rather than read at the cost of the copy.
constexpr double kSamplingSeconds = 10;

// The result is kept in map files and compared in later runs, so the constants and the order of
// xor and multiply must stay as they are, or an unchanged card would seem to be another one.
std::uint64_t fnv1a(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < count; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Characters written as they are. Space and '%' must stay out: the parser splits the line at
// whitespace, and '%' begins an escape.
bool plain(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '~' || c == '-';
}

std::string encoded(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (plain(c)) {
            out += c;
        } else {
            // Room for '%', two hex digits and the closing zero. The cast matters: where char is
            // signed, byte E9 would widen to FFFFFFE9 and be cut to "%FF".
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
            out += escape;
        }
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Undoes encoded(), and refuses any character that it would have escaped as well as a broken
// escape. Empty text gives an empty string, not a failure, since a card may have no serial or
// model.
std::optional<std::string> decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            if (!plain(text[i])) return std::nullopt;
            out += text[i];
            continue;
        }
        // Both digits must exist: in "a%4" the '%' is at 1 and 1 + 2 reaches the size 3, so it is
        // refused.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexDigit(text[i + 1]), low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// Digits only, without sign or prefix, in base 10 or 16. Twenty characters are enough for the
// largest 64-bit decimal.
std::optional<std::uint64_t> number(const std::string& text, int base) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        const int digit = hexDigit(c);
        if (digit < 0 || digit >= base) return std::nullopt;
        const std::uint64_t next = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        // Dividing back gives the old value unless the step wrapped round 64 bits.
        if (next / static_cast<std::uint64_t>(base) != value) return std::nullopt;
        value = next;
    }
    return value;
}

// A last partial sector counts as one: 1000 bytes in sectors of 512 make 2 sectors and so 2
// samples. An empty card has none. sectorBytes must not be 0.
std::size_t sampleCount(std::uint64_t bytes, std::uint32_t sectorBytes) {
    const std::uint64_t sectors = (bytes + sectorBytes - 1) / sectorBytes;
    return static_cast<std::size_t>(std::min<std::uint64_t>(kSamples, sectors));
}

}  // namespace

std::string fingerprintLine(const CardFingerprint& card) {
    std::ostringstream out;
    out << kCardComment << "bytes=" << card.bytes << " sector=" << card.sectorBytes
        << " serial=" << encoded(card.identity.serial) << " model=" << encoded(card.identity.model) << " samples=";
    for (std::size_t i = 0; i < card.samples.size(); ++i) {
        if (i > 0) out << ',';
        if (card.samples[i]) {
            char hash[20];
            // Padded to 16 digits, the only length the parser takes for a hash.
            std::snprintf(hash, sizeof hash, "%016" PRIx64, *card.samples[i]);
            out << hash;
        } else {
            out << '-';
        }
    }
    return out.str();
}

// The fields may come in any order, since the number of samples is checked only after the last
// one. A key that is not known here is passed over if it has an '='; a field without one fails the
// line. A missing sector field leaves the default size.
std::optional<CardFingerprint> parseFingerprintLine(const std::string& line, std::string& problem) {
    if (line.rfind(kCardComment, 0) != 0) return std::nullopt;
    CardFingerprint card;
    std::istringstream fields(line.substr(std::string(kCardComment).size()));
    bool bytesSeen = false, samplesSeen = false;
    for (std::string field; fields >> field;) {
        const std::size_t equals = field.find('=');
        const std::string key = field.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : field.substr(equals + 1);
        bool good = equals != std::string::npos;
        if (key == "bytes") {
            const auto bytes = number(value, 10);
            good = good && bytes;
            if (bytes) card.bytes = *bytes;
            bytesSeen = true;
        } else if (key == "sector") {
            const auto size = number(value, 10);
            // The lower bound also keeps 0 out of the divisions in sampleCount() and
            // sampleOffset().
            good = good && size && *size >= 512 && *size <= 65536;
            if (good) card.sectorBytes = static_cast<std::uint32_t>(*size);
        } else if (key == "serial" || key == "model") {
            const auto text = decoded(value);
            good = good && text;
            if (text) (key == "serial" ? card.identity.serial : card.identity.model) = *text;
        } else if (key == "samples") {
            samplesSeen = true;
            std::istringstream hashes(value);
            for (std::string hash; good && std::getline(hashes, hash, ',');) {
                if (hash == "-") {
                    card.samples.emplace_back();
                    continue;
                }
                // The length is checked here because number() would take shorter or longer text.
                const auto parsed = hash.size() == 16 ? number(hash, 16) : std::nullopt;
                good = parsed.has_value();
                card.samples.emplace_back(parsed);
            }
        }
        if (!good) {
            problem = "the card's fingerprint holds a field that is not one: " + field;
            return std::nullopt;
        }
    }
    if (!bytesSeen || !samplesSeen || card.samples.size() != sampleCount(card.bytes, card.sectorBytes)) {
        problem = "the card's fingerprint is not whole";
        return std::nullopt;
    }
    return card;
}

// Spreads the samples so that the first falls on sector 0 and the last on the final sector. With
// 51200 bytes in sectors of 512 there are 100 sectors and 32 samples: sample 1 is at 99 * 1 / 31 =
// sector 3, byte 1536, and sample 31 at sector 99. Multiplying before dividing keeps the spread
// even.
std::uint64_t sampleOffset(const CardFingerprint& card, std::size_t i) {
    const std::uint64_t sectors = (card.bytes + card.sectorBytes - 1) / card.sectorBytes;
    const std::size_t count = sampleCount(card.bytes, card.sectorBytes);
    // With one sample, count - 1 would be a division by zero.
    if (count < 2) return 0;
    return (sectors - 1) * i / (count - 1) * card.sectorBytes;
}

CardFingerprint takeFingerprint(DeviceReader& device, int sourceFd, std::uint64_t bytes, std::uint32_t sectorBytes) {
    CardFingerprint card;
    // Both sizes must be set before the loop, as sampleOffset() works from them.
    card.bytes = bytes;
    card.sectorBytes = sectorBytes;
    struct stat info {};
    // An image file or other source that is no block device keeps an empty identity, which the
    // comparison does not hold against it.
    if (::fstat(sourceFd, &info) == 0 && S_ISBLK(info.st_mode))
        card.identity = driveIdentityOf(major(info.st_rdev), minor(info.st_rdev));

    const auto seconds = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    const double start = seconds();
    sectorReader reader(device, sourceFd, sectorBytes, ReadPolicy{0, kSamplingSeconds});
    std::vector<std::uint8_t> sector(sectorBytes);
    const std::size_t count = sampleCount(bytes, sectorBytes);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t at = sampleOffset(card, i);
        // The last sector may be short: of 1000 bytes, the sample at 512 takes 488.
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(sectorBytes, bytes - at));
        int error = 0;
        // The clock is asked first, so once the time is up no further read is started; the
        // remaining samples are still added, empty, to keep the count whole.
        if (seconds() - start < kSamplingSeconds &&
            reader.tryAt(at, sector.data(), length, error) == sectorReader::attempt::read) {
            card.samples.emplace_back(fnv1a(sector.data(), length));
        } else {
            card.samples.emplace_back();
        }
    }
    return card;
}

// Goes from the plainest difference to the finest and returns the first one found.
std::optional<std::string> fingerprintDifference(const CardFingerprint& then, const CardFingerprint& now) {
    if (then.bytes != now.bytes) {
        return "it holds " + std::to_string(now.bytes) + " bytes; the drive the copy was begun from held " +
               std::to_string(then.bytes);
    }
    const auto named = [](const char* what, const std::string& before, const std::string& after) {
        return std::string("its ") + what + " is " + (after.empty() ? "not told" : "\"" + after + "\"") +
               "; the drive the copy was begun from has " + what + " \"" + before + "\"";
    };
    // A serial that was unknown then proves nothing, but one that was known and is not told now
    // counts as a difference. The model is treated alike.
    if (!then.identity.serial.empty() && then.identity.serial != now.identity.serial)
        return named("serial", then.identity.serial, now.identity.serial);
    if (!then.identity.model.empty() && then.identity.model != now.identity.model)
        return named("model", then.identity.model, now.identity.model);
    // Equal counts are also what lets the loop below index both lists with one i.
    if (then.sectorBytes != now.sectorBytes || then.samples.size() != now.samples.size())
        return "its sectors are of " + std::to_string(now.sectorBytes) +
               " bytes; the drive the copy was begun from had " + std::to_string(then.sectorBytes);
    bool anyThen = false, compared = false;
    for (std::size_t i = 0; i < then.samples.size(); ++i) {
        anyThen = anyThen || then.samples[i];
        if (!then.samples[i] || !now.samples[i]) continue;
        compared = true;
        if (*then.samples[i] != *now.samples[i]) {
            const std::uint64_t at = sampleOffset(then, i);
            return "its sector " + std::to_string(at / then.sectorBytes) + " (byte " + std::to_string(at) +
                   ") differs from that sector when the copy was begun";
        }
    }
    // If no sample was read at the start either, there is nothing to hold against the card and it
    // passes on the checks above.
    if (anyThen && !compared) return "none of the sectors sampled when the copy was begun reads now";
    return std::nullopt;
}
