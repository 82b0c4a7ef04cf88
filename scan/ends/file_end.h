#pragma once
// Where a carved file ends, told by its own structure. An end rule is fed the file's bytes in
// order, from the first byte of its header sector on, each byte once, as the scan passes them;
// it keeps only a few bytes of state and passes over the bodies it does not need unread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class fileEnd {
public:
    enum class state {
        following,  // the structure is being followed; the end is not known yet
        notAStart,  // the header failed the format's first check: no file starts here
        ended,      // the file ends at end()
        lost,       // the structure cannot be followed: the file runs on, up to its ceiling
    };

    virtual ~fileEnd() = default;

    // The next bytes of the file, right after those fed before. Bytes after the rule has left
    // `following` are not looked at. A failure within the first feed (the header sector) is
    // notAStart, a later one lost.
    state feed(const std::uint8_t* bytes, std::size_t count);

    state current() const { return now; }
    std::uint64_t fedBytes() const { return fed; }
    // Counts bytes passed over unread as fed (a reader that can seek skips what the rule does
    // not need).
    void passOver(std::uint64_t count) {
        fed += count;
        firstFeed = false;
    }
    // The file's length, once ended; never more than the bytes fed.
    std::uint64_t end() const { return endOffset; }

    // Whether a header at this offset of the file (a sector start not yet fed) may be data of
    // the file in hand rather than the start of a new file: the offset lies inside a known,
    // plausible extent of the file. Which headers a file may hold there is its type's (see
    // inner_files.h), unless ownHeaderAt().
    virtual bool holdsHeaderAt(std::uint64_t offset, const std::uint8_t* sector, std::size_t count) const;
    // Whether the sector at this offset is where the file's structure puts a header of its own
    // (the next chunk or box) and looks like one: then it is the file's, whatever it matches.
    virtual bool ownHeaderAt(std::uint64_t offset, const std::uint8_t* sector, std::size_t count) const {
        (void)offset;
        (void)sector;
        (void)count;
        return false;
    }

    // Whether the next `count` bytes may be unreadable (zero-filled) without misleading the walk:
    // they lie inside an extent it already knows and does not look into, so that they are passed
    // over. Where they could hold structure (a header, a length), nothing of them is believed.
    virtual bool survivesGap(std::uint64_t count) const {
        (void)count;
        return false;
    }

    // How many bytes from the file's start its first check looks at, when the header sector is
    // not enough to believe the header (a weak one, such as an audio frame's sync bits): a rule
    // fed that many at once fails as notAStart when no file starts there. 0: the header
    // sector's check is the whole of it.
    virtual std::uint64_t firstCheckLength() const { return 0; }

    // Whether the file is whole when it stops at this offset (a boundary of its structure).
    virtual bool completeAt(std::uint64_t offset) const {
        (void)offset;
        return false;
    }

    // Where the file, cut at the bytes fed so far by another file's header, can be told to go
    // on in other bytes: a copy of the walk as it stands, which the candidate continuation is
    // fed to, stricter where the format lets it be. Nothing for a format whose continuation
    // cannot be checked.
    virtual std::unique_ptr<fileEnd> continuationWalk() const { return nullptr; }
    // Once lost: the file offset where the walk met what its format does not allow, or as near
    // as the rule tells (at most the bytes fed). The file's own bytes stop at or before it.
    virtual std::uint64_t lostAt() const { return fed; }

protected:
    // Bytes at file offset fedBytes(); sets the state through fail() and endAt().
    virtual void consume(const std::uint8_t* bytes, std::size_t count) = 0;
    // The known extent: offsets below it are the file's own.
    virtual std::uint64_t claimed() const { return 0; }

    void fail() { now = firstFeed ? state::notAStart : state::lost; }
    void endAt(std::uint64_t offset) {
        now = state::ended;
        endOffset = offset;
    }
    bool following() const { return now == state::following; }
    // Whether the bytes in hand are the header sector's.
    bool inFirstFeed() const { return firstFeed; }

private:
    state now = state::following;
    std::uint64_t fed = 0;
    std::uint64_t endOffset = 0;
    bool firstFeed = true;
};

// A rule that follows a chain of fixed-size headers (chunks, boxes) and passes over the bytes
// between them: step() is given want() bytes at offset next() and chooses the next ones.
class headerChain : public fileEnd {
public:
    // The bytes before the next header are a body passed over.
    bool survivesGap(std::uint64_t count) const override { return fedBytes() + count <= nextAt; }

protected:
    void consume(const std::uint8_t* bytes, std::size_t count) override;
    // The header gathered at offset `at`; sets the next one with expect() or ends the walk.
    virtual void step(std::uint64_t at, const std::uint8_t* header) = 0;
    void expect(std::uint64_t at, std::size_t bytes) {
        nextAt = at;
        wanted = bytes;
        gathered = 0;
    }
    std::uint64_t next() const { return nextAt; }

private:
    std::uint64_t nextAt = 0;
    std::size_t wanted = 0;
    std::size_t gathered = 0;
    std::uint8_t header[16] = {};
};

// The end rule of a type, by the end rule its traits name (catalogue/file_type_traits.h):
// nothing for a type without one. limit: the most the file may hold (its ceiling, or less near
// the device's end); a size past it is not believed.
std::unique_ptr<fileEnd> fileEndFor(const std::string& extension, std::uint64_t limit);

// Four bytes of printable ASCII: a RIFF chunk identifier or an ISO box type.
bool isFourCC(const std::uint8_t* bytes);
