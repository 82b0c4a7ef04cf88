#include "scan/ends/file_end.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "scan/ends/file_end_flac.h"
#include "scan/ends/file_end_gif.h"
#include "scan/ends/file_end_iso.h"
#include "scan/ends/file_end_jpeg.h"
#include "scan/ends/file_end_mkv.h"
#include "scan/ends/file_end_mp3.h"
#include "scan/ends/file_end_mpeg.h"
#include "scan/ends/file_end_ogg.h"
#include "scan/ends/file_end_png.h"
#include "scan/ends/file_end_raf.h"
#include "scan/ends/file_end_riff.h"
#include "scan/ends/file_end_tiff.h"

fileEnd::state fileEnd::feed(const std::uint8_t* bytes, std::size_t count) {
    if (now == state::following && count > 0) {
        consume(bytes, count);
        fed += count;
        firstFeed = false;
    }
    return now;
}

bool fileEnd::holdsHeaderAt(std::uint64_t offset, const std::uint8_t* sector, std::size_t count) const {
    (void)sector;
    (void)count;
    return now == state::following && offset < claimed();
}

void headerChain::consume(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t at = fedBytes();
    std::size_t i = 0;
    while (i < count && following()) {
        if (at + i < nextAt) {  // a body that is passed over
            const std::uint64_t gap = nextAt - (at + i);
            i += static_cast<std::size_t>(std::min<std::uint64_t>(gap, count - i));
            continue;
        }
        const std::size_t take = std::min(wanted - gathered, count - i);
        std::memcpy(header + gathered, bytes + i, take);
        gathered += take;
        i += take;
        if (gathered == wanted) {
            const std::uint64_t headerAt = nextAt;
            nextAt = headerAt + wanted;  // step() moves it on
            step(headerAt, header);
            if (nextAt < at + i && following()) {
                // A header may only point forward; one that points back into bytes already
                // passed would make the walk go round.
                fail();
            }
        }
    }
}

std::unique_ptr<fileEnd> fileEndFor(const std::string& extension, std::uint64_t limit) {
    if (extension == "JPG") return std::make_unique<jpegEnd>(limit);
    if (extension == "AVI" || extension == "WAV" || extension == "WEBP") return std::make_unique<riffEnd>(limit);
    static constexpr std::array<std::string_view, 8> kIsoMedia{"MOV", "MP4",  "M4V",  "3GP",
                                                               "M4A", "HEIC", "HEIF", "CR3"};
    if (std::find(kIsoMedia.begin(), kIsoMedia.end(), extension) != kIsoMedia.end()) {
        return std::make_unique<isoMediaEnd>(limit);
    }
    if (isTiffStructured(extension)) return std::make_unique<tiffEnd>(limit);
    if (extension == "RAF") return std::make_unique<rafEnd>(limit);
    if (extension == "PNG") return std::make_unique<pngEnd>(limit);
    if (extension == "GIF") return std::make_unique<gifEnd>(limit);
    if (extension == "FLAC") return std::make_unique<flacEnd>(limit);
    if (extension == "OGG") return std::make_unique<oggEnd>(limit);
    if (extension == "MKV") return std::make_unique<matroskaEnd>(limit);
    if (extension == "MP3") return std::make_unique<mp3End>(limit);
    if (extension == "MPG") return std::make_unique<mpegPsEnd>(limit);
    return nullptr;
}

std::uint64_t carvingCeiling(const std::string& extension) {
    constexpr std::uint64_t kMiB = 1u << 20;
    static constexpr std::array<std::string_view, 9> kPhotos{"JPG",  "TIF",  "PNG", "GIF", "HEIC",
                                                             "HEIF", "WEBP", "BMP", "JPEG"};
    static constexpr std::array<std::string_view, 5> kRawPhotos{"CR2", "CR3", "ORF", "RW2", "RAF"};
    if (std::find(kPhotos.begin(), kPhotos.end(), extension) != kPhotos.end()) return 64 * kMiB;
    if (std::find(kRawPhotos.begin(), kRawPhotos.end(), extension) != kRawPhotos.end()) return 256 * kMiB;
    return 4096 * kMiB;
}

bool isFourCC(const std::uint8_t* bytes) {
    return std::all_of(bytes, bytes + 4, [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; });
}
