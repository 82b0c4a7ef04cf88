/*
 * Keeps the length of the file being carved and decides when it is over, by feeding its sectors to
 * a format rule and checking the length against a ceiling. A header first goes through begins(),
 * which tests a candidate apart from the file in hand; start() then puts the candidate in its
 * place. take() and takeUnreadable() add sectors, and settle() turns the rule's state into an
 * ending. hold() and resume() move one cut file out of these fields and back.
 */
#include "scan/ends/file_end_watch.h"

#include <algorithm>
#include <limits>

#include "catalogue/file_type_traits.h"

bool fileEndWatch::holds(std::uint64_t at, const std::uint8_t* sector, std::size_t count) const {
    // The test of at against fileStart keeps the unsigned subtraction below from wrapping.
    if (mode != carvingEnds::format || !rule || hasEnded || at < fileStart) return false;
    const std::uint64_t offset = at - fileStart;
    return rule->holdsHeaderAt(offset, sector, count) &&
           (rule->ownHeaderAt(offset, sector, count) || liesInside(holdsInside, sector, count));
}

bool fileEndWatch::begins(const std::string& extension, std::uint64_t at, const std::uint8_t* sector, std::size_t count,
                          std::size_t inHand) {
    candidateStart = at;
    candidateLength = count;
    candidate.reset();
    if (mode == carvingEnds::positional) return true;
    candidateCeiling = traitsOf(extension).ceiling;
    candidateHolds = traitsOf(extension).holdsInside;
    // A size that reaches past the device's end is not believed either.
    const std::uint64_t limit = deviceBytes > at ? std::min(candidateCeiling, deviceBytes - at) : candidateCeiling;
    // The shorter limit goes to the rule alone; start() still takes the type's full ceiling for
    // the file.
    candidate = fileEndFor(extension, limit);
    if (!candidate) return true;
    if (candidate->feed(sector, count) == fileEnd::state::notAStart) {
        candidate.reset();
        return false;
    }
    // A first check that looks past the header sector is made by a second rule of the type, fed
    // the bytes in hand at once; the candidate still takes the file sector by sector.
    const std::uint64_t wanted = candidate->firstCheckLength();
    if (wanted > count && inHand > count) {
        // With 4096 bytes wanted, a 512-byte sector and 2048 in hand, the probe is fed 2048. The
        // candidate would count them twice once take() brought them again.
        const std::unique_ptr<fileEnd> probe = fileEndFor(extension, limit);
        if (probe->feed(sector, static_cast<std::size_t>(std::min<std::uint64_t>(wanted, inHand))) ==
            fileEnd::state::notAStart) {
            candidate.reset();
            return false;
        }
    }
    return true;
}

FileEnding fileEndWatch::endingAtHeader(std::uint64_t at) const {
    if (resumedFile) return cutEnding;
    if (rule && at >= fileStart && rule->completeAt(at - fileStart)) return FileEnding::format;
    return structureUnreadable ? FileEnding::unreadableNextHeader : FileEnding::nextHeader;
}

void fileEndWatch::start() {
    rule = std::move(candidate);
    holdsInside = candidateHolds;
    fileStart = candidateStart;
    ceiling = mode == carvingEnds::format ? candidateCeiling : 0;
    hasEnded = false;
    structureUnreadable = false;
    resumedFile = false;
    lostTold = false;
    endedBy = FileEnding::nextHeader;
    fileLength = candidateLength;
    // The header sector alone may hold the whole file: a rule that ends at 300 in a 512-byte
    // sector leaves a length of 300, ended before any take().
    settle();
}

bool fileEndWatch::mayHold() const {
    return mode == carvingEnds::format && rule && !hasEnded && !resumedFile && !structureUnreadable &&
           rule->current() == fileEnd::state::following && rule->continuationWalk() != nullptr;
}

void fileEndWatch::hold(FileEnding ending) {
    heldRule = std::move(rule);
    heldHolds = holdsInside;
    heldStart = fileStart;
    heldCeiling = ceiling;
    heldLength = fileLength;
    heldEnding = ending;
}

void fileEndWatch::holdCut(std::unique_ptr<fileEnd> walk, std::uint64_t length, FileEnding ending) {
    // hold() must come first: it moves the current rule and length into the held fields and would
    // overwrite the walk and length set here.
    hold(ending);
    heldRule = std::move(walk);
    heldLength = length;
}

std::optional<std::uint64_t> fileEndWatch::takeLost() {
    if (lostTold || resumedFile || structureUnreadable || !rule || rule->current() != fileEnd::state::lost) {
        return std::nullopt;
    }
    lostTold = true;
    return fileStart + rule->lostAt();
}

// With 1 MB held and the continuation at 5 MB, fileStart becomes 4 MB: endOffset() is right for
// the new bytes, while startOffset() no longer names the place where the file was found.
void fileEndWatch::resume(std::uint64_t at) {
    rule = std::move(heldRule);
    holdsInside = heldHolds;
    // The offsets the rule is asked about stay those of the file: its start is put where it
    // would lie had it been stored in one piece.
    fileStart = at - heldLength;
    ceiling = heldCeiling;
    fileLength = heldLength;
    hasEnded = false;
    structureUnreadable = false;
    resumedFile = true;
    cutLength = heldLength;
    cutEnding = heldEnding;
    endedBy = FileEnding::nextHeader;
}

std::uint64_t fileEndWatch::take(const std::uint8_t* sectors, std::size_t count) {
    if (hasEnded) return fileLength;
    fileLength += count;
    if (mode == carvingEnds::positional) return fileLength;
    if (rule) rule->feed(sectors, count);
    settle();
    return fileLength;
}

std::uint64_t fileEndWatch::mostAtOnce(std::size_t sectorBytes) const {
    if (mode == carvingEnds::positional || hasEnded) return std::numeric_limits<std::uint64_t>::max();
    // settle() ends a file that reaches its ceiling, so the difference is above zero here. With a
    // ceiling of 1000, a length of 512 and 512-byte sectors, the 488 bytes left round up to 512.
    return (ceiling - fileLength + sectorBytes - 1) / sectorBytes * sectorBytes;
}

std::uint64_t fileEndWatch::takeUnreadable(std::size_t count) {
    if (hasEnded) return fileLength;
    fileLength += count;
    if (mode == carvingEnds::positional) return fileLength;
    if (resumedFile) {  // nothing tells whether the continuation goes on through it
        endAsCut();
        return fileLength;
    }
    if (rule && rule->current() == fileEnd::state::following) {
        if (rule->survivesGap(count)) {
            rule->passOver(count);
        } else {
            rule.reset();
            structureUnreadable = true;
        }
    }
    settle();
    return fileLength;
}

void fileEndWatch::settle() {
    if (mode == carvingEnds::positional) return;
    // Looked at before the ceiling, so that a format end found in the take that reaches the
    // ceiling still counts. With 1024 bytes taken and an end at 700, the length becomes 700.
    if (rule && rule->current() == fileEnd::state::ended) {
        fileLength = std::min(fileLength, rule->end());
        hasEnded = true;
        endedBy = resumedFile ? FileEnding::formatReassembled : FileEnding::format;
        return;
    }
    // Only a resumed file stops when its rule is lost; another one grows on to the next header or
    // its ceiling.
    if (resumedFile && (!rule || rule->current() != fileEnd::state::following || fileLength >= ceiling)) {
        endAsCut();
        return;
    }
    if (!hasEnded && fileLength >= ceiling) {  // no end of its own within the ceiling
        fileLength = ceiling;
        hasEnded = true;
        endedBy = structureUnreadable ? FileEnding::unreadableCeiling : FileEnding::ceiling;
    }
}

void fileEndWatch::endAsCut() {
    fileLength = cutLength;
    hasEnded = true;
    endedBy = cutEnding;
}
