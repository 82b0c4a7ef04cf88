/*
 * Links a card's own folder entries to a scan that carves files by their headers. The first chunk
 * shown to the pass decides whether there is a spotter at all; without one, later chunks are
 * ignored and the finishing step does nothing. Finishing turns the carved records into facts,
 * matches them to the entries read from the folders, and reports the named ones in one batch.
 * Given a recovery, it then tries the candidate cluster runs of each unmatched entry, and copies
 * the first that fits into the store. It needs the carved files closed and their records complete,
 * since it may shorten those files by path.
 */
#include "scan/card_entry_pass.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "filesystem/card_folders.h"
#include "filesystem/card_matching.h"
#include "filesystem/card_volumes.h"
#include "platform/write_all.h"
#include "scan/found_file_finishing.h"
#include "scan/header_matcher.h"

namespace {

// Recovered files are copied in pieces of this size.
constexpr std::size_t kCopyPiece = 1 << 20;

void nameRecord(FoundFileRecord& record, const CardEntry& entry) {
    record.cardName = entry.name;
    record.cardFolder = entry.folder;
    record.cardTime = entry.modified ? cardTimeText(*entry.modified) : std::string();
}

// The chosen type an entry's file may be recovered as: one of its extension whose header its
// first bytes carry; -1 for none.
int recoveredType(CardReader& card, const CardVolume& volume, const CardEntry& entry, const CardExtent& extent,
                  const headerMatcher& matcher, const FormatList& types) {
    // A candidate that is not whole, or that has no runs, is refused before the card is read.
    if (!extent.whole || extent.runs.empty()) return -1;
    std::uint8_t first[kHeaderLength];
    if (entry.size < kHeaderLength || !card.read(volume.clusterStart(extent.firstCluster), first, sizeof first))
        return -1;
    const int type = matcher.match(first);
    // Both tests must pass: clusters that start with one chosen type's header are refused when the
    // entry's extension belongs to another. The index is only valid for the list the matcher was
    // built from.
    if (type < 0 || !sameFileType(entryExtension(entry.name), types[static_cast<std::size_t>(type)].extension))
        return -1;
    return type;
}

// Copies the entry's clusters, up to its size, into fd. False when one does not read or the
// write fails (writeError: why).
bool copyClusters(CardReader& card, const CardVolume& volume, const CardExtent& extent, std::uint64_t size, int fd,
                  std::string& writeError) {
    std::vector<std::uint8_t> piece(kCopyPiece);
    std::uint64_t left = size;
    for (const ClusterRun& run : extent.runs) {
        std::uint64_t at = volume.clusterStart(run.first);
        // The last run is clipped to the bytes left, so the unused tail of the final cluster is
        // not copied. With 32768-byte clusters, a 100000-byte file in one run of 4 takes 100000 of
        // the 131072 bytes.
        std::uint64_t inRun = std::min<std::uint64_t>(left, std::uint64_t{run.count} * volume.clusterBytes);
        left -= inRun;
        while (inRun > 0) {
            const auto now = static_cast<std::size_t>(std::min<std::uint64_t>(inRun, piece.size()));
            // A failed read leaves writeError empty, which is how the caller tells an unreadable
            // card from a store that takes no more.
            if (!card.read(at, piece.data(), now)) return false;
            if (platform::writeAll(fd, piece.data(), now) != now) {
                writeError = std::strerror(errno);
                return false;
            }
            at += now;
            inRun -= now;
        }
        if (left == 0) break;
    }
    // Runs that end before the entry's size is reached count as a failure too, again with
    // writeError empty.
    return left == 0;
}

// Cuts a carved file down to the size its entry gives (its format gave none).
bool cutToSize(const tempStore& store, FoundFileRecord& record, std::uint64_t size) {
    const int fd = ::open(store.pathOf(record.filename).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool cut = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    // The record takes the new size only once the file has it, so that the two agree when the cut
    // fails.
    if (cut) {
        record.sizeBytes = size;
        record.filesize = sizeText(size);
    }
    return cut;
}

// The card with its first bytes as the scan read them: the tables and boot sectors there cost
// no read of their own.
class readFirst : public CardReader {
public:
    readFirst(CardReader& card, const std::uint8_t* bytes, std::size_t length)
        : card(card), bytes(bytes), length(length) {}
    std::uint64_t size() const override { return card.size(); }
    std::uint32_t sectorBytes() const override { return card.sectorBytes(); }
    bool read(std::uint64_t offset, std::uint8_t* into, std::size_t count) override {
        // The offset is tested first, so the subtraction cannot wrap. A read that only partly lies
        // in the held bytes goes to the card whole: with 4096 held, 512 bytes at 4000 exceed the
        // 96 left.
        if (offset > length || count > length - offset) return card.read(offset, into, count);
        std::copy_n(bytes + offset, count, into);
        return true;
    }

private:
    CardReader& card;
    const std::uint8_t* bytes;
    std::size_t length;
};

}  // namespace

cardEntryPass::cardEntryPass(int fd, DeviceReader& device) : card(fd, device) {}

void cardEntryPass::look(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
    if (!started) {
        started = true;
        // A first chunk that does not begin at offset 0 is no use here: with length 0, the volume
        // search reads from the card instead. The wrapper borrows the chunk's bytes and lives only
        // for this search.
        readFirst first(card, bytes, offset == 0 ? length : 0);
        std::vector<CardVolume> volumes = findCardVolumes(first);
        if (!volumes.empty()) spotter.emplace(std::move(volumes));
    }
    if (spotter) spotter->look(offset, bytes, length);
}

void cardEntryPass::carved(const FoundFileRecord& record) {
    // Kept whether or not the card holds a volume: the scan thread alone looks at the spotter.
    std::lock_guard lock(mutex);
    records.push_back(record);
}

std::optional<clusterGrid> cardEntryPass::clustersAt(std::uint64_t offset) const {
    if (!spotter) return std::nullopt;
    for (const CardVolume& volume : spotter->volumes()) {
        // Offsets before the data area, such as those in a volume's tables, belong to no cluster
        // and give no grid.
        if (volume.clusterBytes > 0 && offset >= volume.dataStart && offset < volume.start + volume.bytes)
            return clusterGrid{volume.dataStart, volume.clusterBytes};
    }
    return std::nullopt;
}

void cardEntryPass::finish(ScanSink& sink, std::uint32_t sectorBytes, const CardRecovery* recovery) {
    if (!spotter) return;
    // Held until the function returns, including while recovered files are listed, so the list and
    // failed callbacks must not call carved: the mutex is not recursive.
    std::lock_guard lock(mutex);
    const std::vector<CardVolume>& volumes = spotter->volumes();
    const CardListing listing = readCardFolders(card, volumes, spotter->found());

    std::vector<CarvedFileFacts> facts;
    facts.reserve(records.size());
    // Facts are added in the order of the records, so an index the matching returns for a carved
    // file also fits records.
    for (const FoundFileRecord& record : records)
        facts.push_back({record.firstSector * sectorBytes, record.sizeBytes, record.extension,
                         record.ending == FileEnding::format || record.ending == FileEnding::formatReassembled});
    const CardMatching matching = matchCardEntries(volumes, listing.entries, facts);

    std::vector<FoundFileRecord> named;
    named.reserve(matching.named.size());
    for (const CardName& name : matching.named) {
        FoundFileRecord record = records[name.carved];
        nameRecord(record, listing.entries[name.entry]);
        // Without a store the file keeps its carved size; so does one that cannot be cut.
        if (name.sizeFixed && name.sizeBytes < record.sizeBytes && recovery)
            cutToSize(recovery->store, record, name.sizeBytes);
        named.push_back(std::move(record));
    }
    if (!named.empty()) sink.filesNamed(named);
    if (!recovery) return;

    const headerMatcher matcher(recovery->types);
    int number = recovery->lastNumber;
    for (const UnfoundCardFile& unfound : matching.unfound) {
        const CardEntry& entry = listing.entries[unfound.entry];
        const CardVolume& volume = volumes[entry.volume];
        for (const CardExtent& extent : unfound.extents) {
            const int type = recoveredType(card, volume, entry, extent, matcher, recovery->types);
            if (type < 0) continue;
            const std::string& extension = recovery->types[static_cast<std::size_t>(type)].extension;
            const std::string name = carvedFileName(number + 1, extension);
            // Room is checked again before each file, as every recovered file uses some up. A
            // shortage ends the whole recovery, but files already listed stay.
            if (auto why = storeRoomProblem(recovery->store.room(), recovery->reserve)) {
                recovery->failed(*why, name);
                return;
            }
            const int fd = recovery->store.createFile(name);
            if (fd < 0) {
                recovery->failed(std::strerror(errno), name);
                return;
            }
            std::string writeError;
            bool copied = copyClusters(card, volume, extent, entry.size, fd, writeError);
            // Closing can report a write error that came late. It is only noted after a good copy,
            // so that it does not replace an earlier reason or turn an unreadable cluster into a
            // store failure.
            if (::close(fd) != 0 && copied) {
                writeError = std::strerror(errno);
                copied = false;
            }
            if (!copied) {
                // The partial file goes before anything else is tried, since the next candidate
                // uses the same number and possibly the same name.
                recovery->store.removeFile(name);
                if (!writeError.empty()) {
                    recovery->failed(writeError, name);
                    return;
                }
                continue;  // a cluster that does not read: the next candidate, if any
            }
            // The number advances only for a complete file, which leaves no gaps: after 12 carved
            // files the first recovered one is 13, and a failed attempt leaves 13 free.
            ++number;
            CarvedFile file{recovery->store.pathOf(name),
                            number,
                            extension,
                            entry.size,
                            {},
                            volume.clusterStart(extent.firstCluster) / sectorBytes,
                            FileEnding::cardEntry};
            FoundFileRecord record = finishFoundFile(file);
            nameRecord(record, entry);
            recovery->list(record);
            break;
        }
    }
}
