// The reader of a card's file system on hostile bytes: the input is the card, read through a
// reader as the scan's device path gives it (a read past its end fails). What it lists must keep
// to the volumes it found, and the carved files matched against it to the entries it gave.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "filesystem/card_listing.h"
#include "filesystem/card_matching.h"
#include "fuzz_check.h"

namespace {

// Reads the input once into volumes and entries, checks each by itself, then makes carved files
// out of those same entries and checks how they are paired up again. The order counts:
// entry.volume serves as an index in the later steps because the entry loop has already proved it
// in range.
class memoryCard : public CardReader {
public:
    memoryCard(const std::uint8_t* data, std::size_t size) : data(data), bytes(size) {}
    std::uint64_t size() const override { return bytes; }
    std::uint32_t sectorBytes() const override { return 512; }
    bool read(std::uint64_t offset, std::uint8_t* into, std::size_t length) override {
        // Subtracting after the offset test cannot wrap, as offset + length could. With 1000
        // bytes, offset 600 and length 500 fail, since 500 > 400.
        if (offset > bytes || length > bytes - offset) return false;
        std::memcpy(into, data + offset, length);
        return true;
    }

private:
    const std::uint8_t* data;
    std::uint64_t bytes;
};

// Tests the shape of the sequences, not the code points: 0xE2 needs two bytes of the form 10xxxxxx
// after it, and a lone 0x80 gets length 0 and fails.
bool validUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t j = 1; j < length; ++j) {
            if ((static_cast<unsigned char>(text[i + j]) >> 6) != 0x2) return false;
        }
        i += length;
    }
    return true;
}

bool runInVolume(const CardVolume& volume, const ClusterRun& run) {
    // The count is tested first because an empty run has no last cluster. First 5 and count 3 end
    // at 7; the sum is taken in 64 bits.
    return run.count > 0 && volume.holdsCluster(run.first) &&
           volume.holdsCluster(std::uint64_t{run.first} + run.count - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    memoryCard card(data, size);
    const CardListing listing = readCardListing(card);

    FUZZ_CHECK(listing.entries.size() <= kMostEntries);
    for (const CardVolume& volume : listing.volumes) {
        FUZZ_CHECK(volume.dataStart < size && volume.clusterBytes >= 512 && volume.clusterCount > 0);
        // A power of two shares no bit with the number below it: 4096 & 4095 is 0, but 1536 & 1535
        // is 1024.
        FUZZ_CHECK((volume.clusterBytes & (volume.clusterBytes - 1)) == 0);
        FUZZ_CHECK(volume.holdsCluster(volume.rootCluster) || volume.rootBytes > 0);
    }
    for (const CardEntry& entry : listing.entries) {
        FUZZ_CHECK(entry.volume < listing.volumes.size());
        FUZZ_CHECK(validUtf8(entry.name) && validUtf8(entry.shortName) && validUtf8(entry.folder));
        FUZZ_CHECK(!entry.name.empty());
        // "a/b/c" has two slashes for three levels, hence less than and not at most.
        FUZZ_CHECK(static_cast<std::size_t>(std::count(entry.folder.begin(), entry.folder.end(), '/')) <
                   kDeepestFolder);
        for (const ClusterRun& run : entry.chain) FUZZ_CHECK(runInVolume(listing.volumes[entry.volume], run));
    }

    // Carved files where the entries say their files begin, some of them cut short.
    std::vector<CarvedFileFacts> carved;
    for (const CardEntry& entry : listing.entries) {
        const CardVolume& volume = listing.volumes[entry.volume];
        // Skipped entries make carved shorter than entries, so the two are indexed separately
        // below.
        if (!volume.holdsCluster(entry.firstCluster)) continue;
        const std::string_view extension = entryExtension(entry.name);
        // Two bits of the entry's own position choose the variant, so a failing input repeats
        // exactly.
        carved.push_back({volume.clusterStart(entry.firstCluster), entry.size - (entry.at & 1), std::string(extension),
                          (entry.at & 2) != 0});
    }
    const CardMatching matching = matchCardEntries(listing.volumes, listing.entries, carved);
    std::vector<bool> carvedNamed(carved.size()), entryNamed(listing.entries.size());
    for (const CardName& name : matching.named) {
        FUZZ_CHECK(name.carved < carved.size() && name.entry < listing.entries.size());
        // Testing both flags before setting them makes the pairing one to one.
        FUZZ_CHECK(!carvedNamed[name.carved] && !entryNamed[name.entry]);
        carvedNamed[name.carved] = entryNamed[name.entry] = true;
        FUZZ_CHECK(name.sizeBytes == listing.entries[name.entry].size);
    }
    for (const UnfoundCardFile& unfound : matching.unfound) {
        FUZZ_CHECK(unfound.entry < listing.entries.size() && !entryNamed[unfound.entry]);
        const CardVolume& volume = listing.volumes[listing.entries[unfound.entry].volume];
        for (const CardExtent& extent : unfound.extents) {
            // Unlike in an entry's chain, a run of count 0 is accepted here.
            for (const ClusterRun& run : extent.runs) FUZZ_CHECK(run.count == 0 || runInVolume(volume, run));
        }
    }
    return 0;
}
