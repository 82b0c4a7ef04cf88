#pragma once
// How the carving loop tells where the file in hand ends. Positional: at the next header or the
// device's end, nothing else. Format: a header inside the file's known extent is its data, a
// header that fails its format's first check starts nothing, the file ends where its format
// ends (the bytes behind it belong to no file), and no file grows past its type's ceiling.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "scan/ends/file_end.h"
#include "scan/found_file_record.h"

enum class carvingEnds { format, positional };

class fileEndWatch {
public:
    fileEndWatch(carvingEnds mode, std::uint64_t deviceBytes) : mode(mode), deviceBytes(deviceBytes) {}

    // Whether the sector at device offset `at` is data of the file in hand, so that its header
    // is not looked at.
    bool holds(std::uint64_t at, const std::uint8_t* sector, std::size_t count) const;

    // A sector at device offset `at` that starts with the header of a type with this extension:
    // whether a file starts there. When it does, start() makes it the file in hand. inHand: the
    // bytes from the sector on that the caller holds (at least count), which a rule whose first
    // check needs more than the header sector looks at.
    bool begins(const std::string& extension, std::uint64_t at, const std::uint8_t* sector, std::size_t count,
                std::size_t inHand);

    // How the file in hand ends when the next header, at device offset `at`, starts a file.
    FileEnding endingAtHeader(std::uint64_t at) const;

    // The candidate of begins() becomes the file in hand, its header sector taken.
    void start();

    // The next sectors of the file in hand (after its header sector). Returns the file's length
    // once they are taken: less than before plus count when the file ended (then ended() and
    // ending() tell it); it can be less than before, when the end lay behind.
    std::uint64_t take(const std::uint8_t* sectors, std::size_t count);

    // The most bytes, in whole sectors of sectorBytes, that one take() is given: the file then
    // ends where it would end were its sectors taken one at a time. Its ceiling is looked at
    // after each take, so a take must not run past the sector that reaches it.
    std::uint64_t mostAtOnce(std::size_t sectorBytes) const;

    // The next sector of the file in hand could not be read; it is there as zeros. A known
    // extent stays known across it; when structure may lie in it, the format's rule is given up
    // and the file ends at the next header or its ceiling, its ending saying why.
    std::uint64_t takeUnreadable(std::size_t count);

    // The header sector's own share, right after start().
    std::uint64_t length() const { return fileLength; }
    bool ended() const { return hasEnded; }
    FileEnding ending() const { return endedBy; }

private:
    void settle();  // looks at the rule's state after a feed

    const carvingEnds mode;
    const std::uint64_t deviceBytes;
    std::unique_ptr<fileEnd> rule;       // of the file in hand; none for a type without one
    std::unique_ptr<fileEnd> candidate;  // of the header begins() accepted
    std::uint64_t candidateCeiling = 0;
    std::uint64_t candidateStart = 0;
    std::uint64_t candidateLength = 0;
    std::uint64_t fileStart = 0;  // device offset of the file in hand
    std::uint64_t ceiling = 0;
    std::uint64_t fileLength = 0;  // its bytes so far
    bool hasEnded = false;
    bool structureUnreadable = false;  // the rule was given up at an unreadable sector
    FileEnding endedBy = FileEnding::nextHeader;
};
