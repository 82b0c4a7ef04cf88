#include "imaging/imaging_strip.h"

#include <algorithm>

namespace {

// Marks the cells that [pos, end) touches with cell, where they show nothing worse: from the
// cell that holds pos to the last cell that starts before end.
void mark(std::vector<StripCell>& strip, std::uint64_t total, std::uint64_t pos, std::uint64_t end, StripCell cell) {
    const auto scaled = [&](std::uint64_t byte) { return static_cast<unsigned __int128>(byte) * strip.size(); };
    const auto first = static_cast<std::size_t>(scaled(pos) / total);
    const auto last = static_cast<std::size_t>((scaled(end) + total - 1) / total - 1);
    for (std::size_t i = first; i <= std::min(last, strip.size() - 1); ++i) strip[i] = std::max(strip[i], cell);
}

}  // namespace

std::vector<StripCell> stripCells(const ImagingMap& map, std::size_t cells) {
    const std::uint64_t total = map.size();
    if (total == 0 || cells == 0) return {};
    std::vector<StripCell> strip(cells, StripCell::finished);
    for (const auto& [statuses, cell] : {std::pair{"?*/", StripCell::untried}, std::pair{"-", StripCell::bad}})
        for (auto area = map.next(0, statuses); area; area = map.next(area->end(), statuses))
            mark(strip, total, area->pos, area->end(), cell);
    return strip;
}
