#pragma once
// Where a file that another file's header cut goes on, once that other file has ended by its own
// format: the cut file's own walk, copied as it stood at the cut, is fed the sectors behind the
// other file from a few places where a fragment of it may begin, and the file put together from
// the piece before the cut and the candidate up to the end its walk finds must decode. Every
// read goes through the scan's read-only reader; nothing is kept but the walk and a read buffer.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "devices/device_reader.h"
#include "scan/ends/file_end.h"

// Where a card's file system lays its clusters: a cluster's first byte on the device, and their
// size.
struct clusterGrid {
    std::uint64_t first = 0;
    std::uint64_t bytes = 0;
};

struct cutFile {
    const fileEnd* walk = nullptr;  // the file's end rule as it stood at the cut
    std::uint64_t start = 0;        // the device offset of its first byte
    std::uint64_t length = 0;       // its bytes before the cut
    std::uint64_t limit = 0;        // the most bytes it may hold
};

// A card's file system stores files in clusters, so a fragment begins on a cluster's start.
// The cluster size is not known, but the cut file and the file that cut it both begin on one, so
// it divides the distance between their starts: the candidates are the first sectors at or after
// `from` that lie a whole number of such sizes (powers of two, from a sector up to 1 MiB) from
// the cut file's start. Where the card's file system gives its clusters (grid) and both files
// begin on them, the one cluster start at or after `from` is the candidate. One whose first
// sector holds one byte value throughout (erased or zeroed flash, a cluster's slack) is passed
// over. The first candidate that continues it, or nothing.
//   innerStart: where the file that cut it begins; from: where its bytes end, or a later place
//   (never before the bytes the caller still holds); deviceBytes: nothing is read past it.
std::optional<std::uint64_t> findContinuation(DeviceReader& reader, int fd, const cutFile& cut,
                                              std::uint64_t innerStart, std::uint64_t from, std::uint64_t deviceBytes,
                                              std::uint32_t sectorBytes,
                                              std::optional<clusterGrid> grid = std::nullopt);

// A file whose walk was lost at device offset lostAt, in data that is none of its own: it may
// have been stored in fragments, cut at a cluster's start before lostAt, the clusters after
// the cut holding other data and a later one going on with it. For the usual cluster sizes
// (4 to 128 KiB, counted from the file's start; only the card's own where grid gives it and the
// file begins on it), the last cluster start before lostAt is tried
// as the cut and each of the next 16 cluster starts past lostAt as the continuation: the file's
// walk, given the bytes up to the cut again, is fed the candidate (one that begins with a sector
// of one byte value, erased or zeroed flash, is passed over), and the file joined up to the end
// it finds must decode; a few decodings at most. The cut and the continuation that make the
// file, with the walk as it stood at the cut, or nothing. from: no continuation before it.
struct gapContinuation {
    std::uint64_t cutLength = 0;  // the file's bytes before the cut
    std::uint64_t resumeAt = 0;   // the device offset where it goes on
    std::unique_ptr<fileEnd> walk;
};
std::optional<gapContinuation> findAcrossGap(DeviceReader& reader, int fd, const std::string& extension,
                                             std::uint64_t fileStart, std::uint64_t lostAt, std::uint64_t limit,
                                             std::uint64_t from, std::uint64_t deviceBytes,
                                             std::optional<clusterGrid> grid = std::nullopt);
