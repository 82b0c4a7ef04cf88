// The end rules on hostile bytes. The first byte picks the rule (its two low and three high
// bits) and the size of the pieces the bytes are fed in (a scan feeds sectors; the rules must
// not depend on it); the rest is the file.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "catalogue/file_type_traits.h"
#include "fuzz_check.h"
#include "scan/ends/file_end.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const std::array<std::string, 14> kTypes{"JPG", "AVI", "MOV",  "WAV", "TIF", "CR2", "RAF",
                                                    "PNG", "GIF", "FLAC", "OGG", "MKV", "MP3", "AIFF"};
    static constexpr std::array<std::size_t, 4> kPieces{1, 7, 512, 4096};
    const std::string& type = kTypes[((data[0] & 3) | (data[0] >> 5) << 2) % kTypes.size()];
    const std::size_t piece = kPieces[(data[0] >> 2) & 3];
    const std::uint64_t limit = (data[0] & 0x10) ? size : traitsOf(type).ceiling;
    ++data;
    --size;

    const std::unique_ptr<fileEnd> rule = fileEndFor(type, limit);
    FUZZ_CHECK(rule != nullptr);
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t n = std::min(piece, size - at);
        // Asked as the scan asks, about the sector that comes next, before it is fed.
        (void)rule->holdsHeaderAt(at, data + at, n);
        (void)rule->completeAt(at);
        if (rule->feed(data + at, n) != fileEnd::state::following) break;
    }
    const fileEnd::state state = rule->current();
    FUZZ_CHECK(rule->fedBytes() <= size);
    if (state == fileEnd::state::ended) FUZZ_CHECK(rule->end() <= rule->fedBytes() && rule->end() <= limit);
    if (state == fileEnd::state::notAStart) FUZZ_CHECK(rule->fedBytes() <= piece);
    return 0;
}
