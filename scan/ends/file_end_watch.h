#pragma once
// How the carving loop tells where the file in hand ends. Positional: at the next header or the
// device's end, nothing else. Format: a header inside the file's known extent is its data, a
// header that fails its format's first check starts nothing, the file ends where its format
// ends (the bytes behind it belong to no file), and no file grows past its type's ceiling.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "scan/continuation_search.h"
#include "scan/ends/file_end.h"
#include "scan/ends/inner_files.h"
#include "scan/found_file_record.h"

enum class carvingEnds { format, positional };

class fileEndWatch {
public:
    fileEndWatch(carvingEnds mode, std::uint64_t deviceBytes) : mode(mode), deviceBytes(deviceBytes) {}

    // Whether the sector at device offset `at`, which starts with a header, is data of the file
    // in hand, so that no file starts there: it lies in the file's extent and is a header of its
    // own structure or of a kind its type holds inside.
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

    // A file that a header cuts before its format's end may go on behind the file that cut it
    // (see scan/continuation_search.h): it is held aside while that file is carved, and resumed
    // where its continuation begins. At most one file is held.
    //
    // Whether the file in hand may be held: format ends, its walk still following through
    // readable sectors, of a format whose continuation can be checked, and not resumed itself.
    bool mayHold() const;
    // Sets the file in hand aside, cut as it is, before start() makes the next one the file in
    // hand. cutEnding: how it ends if it goes on nowhere.
    void hold(FileEnding cutEnding);
    bool holding() const { return heldRule != nullptr; }
    // The held file, for the search of its continuation.
    cutFile held() const { return cutFile{heldRule.get(), heldStart, heldLength, heldCeiling}; }
    void dropHeld() { heldRule.reset(); }
    // Sets the file in hand aside cut back to `length` bytes, its walk as it stood there.
    void holdCut(std::unique_ptr<fileEnd> walk, std::uint64_t length, FileEnding cutEnding);
    // Right after the take in which the file in hand's walk was lost (once per file; not for a
    // resumed file, nor where a sector did not read): the device offset where it was lost.
    std::optional<std::uint64_t> takeLost();
    // The most bytes the file in hand may hold.
    std::uint64_t ceilingBytes() const { return ceiling; }
    // The held file becomes the file in hand again, its next bytes those at device offset `at`.
    // It is fed on as before; when it ends by its format it ends as reassembled, and when its
    // walk is lost, a sector does not read or it reaches its ceiling, it ends as it was cut.
    void resume(std::uint64_t at);
    bool resumed() const { return resumedFile; }

    // What the file in hand keeps when a header cuts it: its bytes, or for a resumed file its
    // bytes before its first cut.
    std::uint64_t lengthAtHeader() const { return resumedFile ? cutLength : fileLength; }
    // The device offset just past the file in hand's bytes.
    std::uint64_t endOffset() const { return fileStart + fileLength; }
    std::uint64_t startOffset() const { return fileStart; }

    // The header sector's own share, right after start().
    std::uint64_t length() const { return fileLength; }
    bool ended() const { return hasEnded; }
    FileEnding ending() const { return endedBy; }

private:
    void settle();    // looks at the rule's state after a feed
    void endAsCut();  // a resumed file that does not go on: as it was at its cut

    const carvingEnds mode;
    const std::uint64_t deviceBytes;
    std::unique_ptr<fileEnd> rule;              // of the file in hand; none for a type without one
    std::unique_ptr<fileEnd> candidate;         // of the header begins() accepted
    InnerFiles holdsInside = InnerFiles::none;  // what the file in hand may hold in its extent
    InnerFiles candidateHolds = InnerFiles::none;
    std::uint64_t candidateCeiling = 0;
    std::uint64_t candidateStart = 0;
    std::uint64_t candidateLength = 0;
    std::uint64_t fileStart = 0;  // device offset of the file in hand
    std::uint64_t ceiling = 0;
    std::uint64_t fileLength = 0;  // its bytes so far
    bool hasEnded = false;
    bool structureUnreadable = false;  // the rule was given up at an unreadable sector
    FileEnding endedBy = FileEnding::nextHeader;
    // The held file, and the file in hand when it was resumed: where it was cut and how.
    std::unique_ptr<fileEnd> heldRule;
    InnerFiles heldHolds = InnerFiles::none;
    std::uint64_t heldStart = 0;
    std::uint64_t heldCeiling = 0;
    std::uint64_t heldLength = 0;
    FileEnding heldEnding = FileEnding::nextHeader;
    bool resumedFile = false;
    bool lostTold = false;
    std::uint64_t cutLength = 0;
    FileEnding cutEnding = FileEnding::nextHeader;
};
