#pragma once
// The map of an image being made, cut into equal cells for a strip on screen: each cell tells
// the worst of what its bytes are, so that a single bad sector still shows on a large card.
#include <cstddef>
#include <vector>

#include "imaging/imaging_map.h"

enum class StripCell : unsigned char {
    finished,  // every byte copied
    untried,   // some bytes still to try (not tried, passed over), none bad
    bad,       // some bytes tried and failed
};

// `cells` cells over the source, in order; none for an empty source.
std::vector<StripCell> stripCells(const ImagingMap& map, std::size_t cells);
