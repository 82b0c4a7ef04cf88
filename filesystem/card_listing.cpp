/*
 * Passes the data areas of the card's volumes through one folderSpotter, piece by piece and volume
 * by volume, then gives the volumes and the folders it spotted to readCardFolders. The pass comes
 * first because the folder reader needs the finished list of spotted folders; it stops early once
 * the spotter is full.
 */
#include "filesystem/card_listing.h"

#include <algorithm>
#include <vector>

#include "filesystem/card_volumes.h"

namespace {

constexpr std::size_t kPassPiece = 1024 * 1024;

}  // namespace

CardListing readCardListing(CardReader& card) {
    folderSpotter spotter(findCardVolumes(card));
    std::vector<std::uint8_t> piece(kPassPiece);
    for (const CardVolume& volume : spotter.volumes()) {
        const std::uint64_t end = std::min(volume.dataEnd(), card.size());
        for (std::uint64_t at = volume.dataStart; at < end && !spotter.full(); at += kPassPiece) {
            const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kPassPiece, end - at));
            if (card.read(at, piece.data(), length)) {
                spotter.look(at, piece.data(), length);
                continue;
            }
            // A piece that does not read is looked at sector by sector: only its bad sectors are lost.
            const std::uint32_t sector = std::max<std::uint32_t>(card.sectorBytes(), 512);
            for (std::size_t done = 0; done + sector <= length; done += sector) {
                if (card.read(at + done, piece.data(), sector)) spotter.look(at + done, piece.data(), sector);
            }
        }
    }
    CardListing listing = readCardFolders(card, spotter.volumes(), spotter.found());
    // readCardFolders reports only its own bounds, so a pass cut short by a full spotter is added
    // here.
    if (spotter.full()) listing.cut = true;
    return listing;
}
