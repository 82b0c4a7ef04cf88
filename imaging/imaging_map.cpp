/*
 * Keeps the state of every byte of a drive as consecutive areas, and writes and reads them as a
 * mapfile. Each area is stored under its start with its exclusive end, and together they cover 0
 * to the total without gap or overlap. Changes go through set(), which cuts areas at its borders
 * and joins equal neighbours, while next() and bytesWith() only read. parse() refuses text that
 * would break the cover, so the lookups can count on an area at every position below the total.
 */
#include "imaging/imaging_map.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <sstream>

namespace {

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08" PRIX64, value);
    return text;
}

bool isAreaStatus(char c) { return c == '?' || c == '*' || c == '/' || c == '-' || c == '+'; }

// "0x1A00" or "6656"; nothing for anything else.
std::optional<std::uint64_t> number(const std::string& text) {
    // A bare "0x" is too short to count as hex and then fails as decimal on its 'x'.
    const bool isHex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = isHex ? text.substr(2) : text;
    // Sixteen digits fit in 64 bits in either base.
    if (digits.empty() || digits.size() > 16 ||
        digits.find_first_not_of(isHex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return std::nullopt;
    try {
        return std::stoull(digits, nullptr, isHex ? 16 : 10);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

constexpr const char* kImageComment = "# Image: ";

}  // namespace

ImagingMap::ImagingMap(std::uint64_t size) : total(size) {
    if (size > 0) areas.emplace(0, Area{size, AreaStatus::nonTried});
}

// Makes an area begin at this position without changing any status: cutting 0-1000 at 200 gives
// 0-200 and 200-1000. The drive's two ends and existing borders need no cut.
void ImagingMap::split(std::uint64_t at) {
    if (at == 0 || at >= total) return;
    auto it = std::prev(areas.upper_bound(at));
    if (it->first == at) return;
    const Area tail = it->second;
    it->second.end = at;
    areas.emplace(at, tail);
}

// On an untried drive of 1000 bytes, marking 200-300 finished leaves three areas; marking 300-400
// finished next widens the middle one to 200-400. A range past the end is clipped, and one that
// starts there or is empty changes nothing.
void ImagingMap::set(std::uint64_t pos, std::uint64_t length, AreaStatus status) {
    if (pos >= total || length == 0) return;
    // Compared by subtraction, since pos + length could wrap round.
    const std::uint64_t end = length > total - pos ? total : pos + length;
    split(pos);
    split(end);
    // After both cuts the old areas inside the range lie wholly within it, so they can go without
    // touching their neighbours.
    areas.erase(areas.lower_bound(pos), areas.lower_bound(end));
    auto it = areas.emplace(pos, Area{end, status}).first;
    // The following area is joined first, so that the preceding one, if equal too, takes over the
    // full end.
    const auto after = std::next(it);
    if (after != areas.end() && after->second.status == status) {
        it->second.end = after->second.end;
        areas.erase(after);
    }
    if (it != areas.begin()) {
        const auto before = std::prev(it);
        if (before->second.status == status) {
            before->second.end = it->second.end;
            areas.erase(it);
        }
    }
}

// The area that holds from is included, cut to begin there: from 250 in an area 200-400 gives
// position 250 and size 150. Passing the end of the last result therefore walks on without
// repeats.
std::optional<MapArea> ImagingMap::next(std::uint64_t from, const std::string& statuses) const {
    if (from >= total) return std::nullopt;
    // The step back is valid because an area starts at 0 whenever the total is above 0.
    for (auto it = std::prev(areas.upper_bound(from)); it != areas.end(); ++it) {
        if (statuses.find(static_cast<char>(it->second.status)) == std::string::npos) continue;
        const std::uint64_t pos = std::max(it->first, from);
        return MapArea{pos, it->second.end - pos, it->second.status};
    }
    return std::nullopt;
}

std::uint64_t ImagingMap::bytesWith(AreaStatus status) const {
    std::uint64_t bytes = 0;
    for (const auto& [pos, area] : areas)
        if (area.status == status) bytes += area.end - pos;
    return bytes;
}

// Sizes, not ends, go into the area lines, and parse() adds them up again.
std::string ImagingMap::text(const std::string& source) const {
    char now[32] = "";
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&t, &local)) std::strftime(now, sizeof now, "%Y-%m-%d %H:%M:%S", &local);
    std::ostringstream out;
    out << "# Mapfile. Created by kelvarion-carve\n" << kImageComment << image.string() << "\n";
    if (card) out << fingerprintLine(*card) << "\n";
    out << "# Source: " << source << ", " << total << " bytes\n"
        << "# Current time: " << now << "\n"
        << "# current_pos  current_status  current_pass\n"
        << hex(currentPos) << "     " << currentStatus << "               " << currentPass << "\n"
        << "#      pos        size  status\n";
    for (const auto& [pos, area] : areas)
        out << hex(pos) << "  " << hex(area.end - pos) << "  " << static_cast<char>(area.status) << "\n";
    return out.str();
}

// The first line that is neither empty nor a comment must be the current position; all later ones
// are areas. Comments may stand anywhere, and only the image and card lines among them are kept.
std::optional<ImagingMap> ImagingMap::parse(const std::string& text, std::string& problem) {
    ImagingMap map;
    std::istringstream in(text);
    std::string line;
    bool statusSeen = false;
    std::uint64_t expected = 0;  // where the next area must start
    int lineNumber = 0;
    const auto fault = [&](const std::string& why) {
        problem = "line " + std::to_string(lineNumber) + ": " + why;
        return std::nullopt;
    };
    while (std::getline(in, line)) {
        ++lineNumber;
        if (line.rfind(kImageComment, 0) == 0) map.image = line.substr(std::string(kImageComment).size());
        if (line.rfind('#', 0) == 0) {
            std::string why;
            if (auto card = parseFingerprintLine(line, why)) map.card = std::move(*card);
            if (!why.empty()) return fault(why);
        }
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string first, second, third, rest;
        fields >> first >> second >> third >> rest;
        if (!rest.empty()) return fault("more than three fields");
        if (!statusSeen) {
            const auto pos = number(first);
            if (!pos || second.size() != 1) return fault("not a current-position line");
            map.currentPos = *pos;
            map.currentStatus = second[0];
            // A missing or unreadable pass number counts as 1.
            map.currentPass = third.empty() ? 1 : static_cast<int>(number(third).value_or(1));
            statusSeen = true;
            continue;
        }
        const auto pos = number(first);
        const auto size = number(second);
        if (!pos || !size || third.size() != 1 || !isAreaStatus(third[0])) return fault("not an area line");
        // Starting at 0 and meeting end to start is what gives the lookups their unbroken cover.
        if (*pos != expected) return fault("the area does not start where the one before ends");
        // The second test keeps the end computed below from wrapping round.
        if (*size == 0 || *size > UINT64_MAX - *pos) return fault("an area of no size or beyond any drive");
        map.areas.emplace(*pos, Area{*pos + *size, static_cast<AreaStatus>(third[0])});
        expected = *pos + *size;
    }
    if (!statusSeen) {
        problem = "no current-position line: not a mapfile";
        return std::nullopt;
    }
    // The drive's size is where the last area ends; the source comment's byte count is not used.
    map.total = expected;
    return map;
}
