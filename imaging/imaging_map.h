#pragma once
// The map of an image being made of a failing drive: which bytes of the source are copied,
// found bad, or still to be tried. Kept in GNU ddrescue's mapfile format, so that its tools
// (ddrescuelog, ddrescueview) read it: comment lines, the current-position line
// "0xPOS STATUS PASS", then one "0xPOS 0xSIZE STATUS" line per area, in order, covering the
// source from 0 to its end.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "imaging/imaging_fingerprint.h"

enum class AreaStatus : char {
    nonTried = '?',    // not reached yet by the first pass
    nonTrimmed = '*',  // written by other tools only; gone back for as non-scraped
    nonScraped = '/',  // passed over in a bad area: for the second pass, sector by sector
    bad = '-',         // tried and failed: zero in the image
    finished = '+',    // copied
};

struct MapArea {
    std::uint64_t pos = 0;
    std::uint64_t size = 0;
    AreaStatus status = AreaStatus::nonTried;
    std::uint64_t end() const { return pos + size; }
};

class ImagingMap {
public:
    // A source of `size` bytes, none of them tried.
    explicit ImagingMap(std::uint64_t size = 0);

    std::uint64_t size() const { return total; }
    // Marks [pos, pos + length) (cut at the end of the source); neighbours of one status merge.
    void set(std::uint64_t pos, std::uint64_t length, AreaStatus status);
    // The first area at or after `from` (an area that holds `from` counts from there) whose
    // status is one of `statuses`; nothing when there is none.
    std::optional<MapArea> next(std::uint64_t from, const std::string& statuses) const;
    std::uint64_t bytesWith(AreaStatus status) const;
    std::size_t areaCount() const { return areas.size(); }

    // Where the work is, as the current-position line tells it.
    std::uint64_t currentPos = 0;
    char currentStatus = '?';  // '?' first pass, '/' second pass, '+' done
    int currentPass = 1;
    // Our own comment line "# Image: PATH": the image this map belongs to; empty in a map
    // written by another tool.
    std::filesystem::path image;
    // Our own comment line "# Card: ...": the card as it was when the copy began; nothing in a
    // map written by another tool (or before this program kept it).
    std::optional<CardFingerprint> card;

    // The mapfile's text; `source` is told in a comment.
    std::string text(const std::string& source) const;
    // A mapfile's text, or nothing with the reason in problem (not a mapfile, areas that do
    // not cover 0..end in order, a card fingerprint line that does not parse).
    static std::optional<ImagingMap> parse(const std::string& text, std::string& problem);

private:
    struct Area {
        std::uint64_t end;
        AreaStatus status;
    };
    void split(std::uint64_t at);

    std::uint64_t total = 0;
    std::map<std::uint64_t, Area> areas;  // by start
};
