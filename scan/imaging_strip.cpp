/*
 * Draws an imaging map as a row of cells: all start as finished, then the areas of each other
 * status are laid over them, and std::max keeps the greater status where areas share a cell.
 */
#include "scan/imaging_strip.h"

#include <algorithm>

namespace {

// Marks the cells that [pos, end) touches with cell, where they show nothing worse.
void mark(std::vector<StripCell>& strip, std::uint64_t total, std::uint64_t pos, std::uint64_t end, StripCell cell) {
    // The product is taken in 128 bits, since byte times cell count can pass 64. With total 1000
    // and 10 cells, byte 250 falls in cell 2.
    const auto cellOf = [&](std::uint64_t byte) {
        return static_cast<std::size_t>(static_cast<unsigned __int128>(byte) * strip.size() / total);
    };
    const std::size_t last = std::min(cellOf(end - 1), strip.size() - 1);
    for (std::size_t i = cellOf(pos); i <= last; ++i) strip[i] = std::max(strip[i], cell);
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
