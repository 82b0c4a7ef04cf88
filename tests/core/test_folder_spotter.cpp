// Spotting folder clusters in the bytes a scan reads: the same folders whatever pieces the
// bytes come in, and none in data that only looks busy.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "card_images.h"
#include "file_bytes.h"
#include "filesystem/card_volumes.h"
#include "filesystem/folder_spotter.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;
using namespace cardImages;

namespace {

std::vector<SpottedFolder> spotInPieces(const std::string& card, const std::vector<CardVolume>& volumes,
                                        std::size_t piece) {
    folderSpotter spotter(volumes);
    for (std::size_t at = 0; at < card.size(); at += piece) {
        const std::size_t length = std::min(piece, card.size() - at);
        spotter.look(at, reinterpret_cast<const std::uint8_t*>(card.data()) + at, length);
    }
    return spotter.found();
}

TEST(FolderSpotter, SpotsTheSameFoldersWhateverPiecesTheBytesComeIn) {
    scratchDir dir;
    const fs::path image = dir / "card.img";
    blankImage(image, 16 * 1024 * 1024);
    ASSERT_TRUE(run({"mkfs.fat", "-F", "16", "-s", "4", image.string()})) << "mkfs.fat (dosfstools) failed";
    ASSERT_TRUE(run({"mmd", "-i", image.string(), "::/DCIM", "::/DCIM/100CANON", "::/DCIM/101CANON", "::/MISC"}));
    sourceFile(dir / "photo", randomBytes(50000, 1), 1600000000);
    ASSERT_TRUE(run({"mcopy", "-i", image.string(), (dir / "photo").string(), "::/DCIM/100CANON/IMG_0001.JPG"}));

    std::vector<CardVolume> volumes;
    std::vector<std::uint32_t> folders;  // as the entries that name them give their first clusters
    {
        openImage opened(image);
        volumes = findCardVolumes(opened.reader());
        for (const CardEntry& entry : opened.listing().entries) {
            if (entry.isFolder) folders.push_back(entry.firstCluster);
        }
    }
    ASSERT_EQ(folders.size(), 4u);
    std::sort(folders.begin(), folders.end());
    const std::string card = readFile(image);
    // A sector (a quarter of a cluster), the 100 sectors a scan reads at once, three sectors.
    for (std::size_t piece : {std::size_t{512}, std::size_t{51200}, std::size_t{1536}, card.size()}) {
        std::vector<std::uint32_t> spotted;
        for (const SpottedFolder& found : spotInPieces(card, volumes, piece)) {
            EXPECT_EQ(found.volume, 0u);
            spotted.push_back(found.cluster);
        }
        EXPECT_EQ(spotted, folders) << "pieces of " << piece;
    }

    // Where the data area holds noise or zeros, nothing.
    std::string noise = card;
    noise.replace(volumes[0].dataStart, noise.size() - volumes[0].dataStart,
                  randomBytes(noise.size() - volumes[0].dataStart, 9));
    EXPECT_TRUE(spotInPieces(noise, volumes, 51200).empty());
    EXPECT_TRUE(spotInPieces(std::string(card.size(), '\0'), volumes, 51200).empty());
}

}  // namespace
