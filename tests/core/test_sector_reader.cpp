// Reading a failing card: what a chunk with unreadable sectors delivers, what a bad area
// costs, how the sectors around a failure are read past the page cache, and how a device that
// is gone is told.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "devices/sector_reader.h"

namespace {

constexpr std::uint32_t kSector = 512;
constexpr std::size_t kChunk = 100 * kSector;

constexpr int kCardFd = 3;
constexpr int kDirectFd = 4;

// A card in memory: every read that touches a bad sector fails whole, as a block device
// fails a request; each failing read costs a second of a clock of its own. With a page cache
// (cachePage sectors), the reads of the card's descriptor fail a whole page around a bad
// sector, as the kernel's page cache fails them, while the direct descriptor reads each sector
// on its own and takes only aligned buffers at whole sectors.
class failingMemory : public DeviceReader {
public:
    enum class direct { none, reads, refusesReads };

    explicit failingMemory(std::size_t sectors) : bytes(sectors * kSector) {
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / kSector);
    }
    DeviceGeometry geometry(int) override { return {kSector, bytes.size() / kSector, true}; }
    ssize_t read(int, void* buffer, std::size_t count) override {
        ++wholeReads;
        if (pageFails(position, count)) return -1;
        const ssize_t got = serve(buffer, count, position);
        if (got > 0) position += static_cast<std::size_t>(got);
        return got;
    }
    ssize_t readAt(int fd, void* buffer, std::size_t count, std::int64_t offset) override {
        ++sectorReads;
        if (fd == kDirectFd) {
            ++directReads;
            const bool aligned = reinterpret_cast<std::uintptr_t>(buffer) % kSector == 0 && count % kSector == 0 &&
                                 offset % kSector == 0;
            if (directMode == direct::refusesReads || !aligned) {
                if (!aligned) ++misalignedReads;
                errno = EINVAL;
                return -1;
            }
        } else if (pageFails(static_cast<std::size_t>(offset), count)) {
            return -1;
        }
        return serve(buffer, count, static_cast<std::size_t>(offset));
    }
    int openDirect(int fd) override {
        EXPECT_EQ(fd, kCardFd);
        return directMode == direct::none ? -1 : kDirectFd;
    }
    void closeDirect(int fd) override { closedDirect.push_back(fd); }
    std::int64_t skip(int, std::int64_t count) override {
        position += static_cast<std::size_t>(count);
        return static_cast<std::int64_t>(position);
    }

    std::vector<std::uint8_t> bytes;
    std::set<std::size_t> bad;         // sectors that never read
    std::map<std::size_t, int> flaky;  // sectors that fail this many times, then read
    std::optional<int> goneAfter;      // reads served before the device is gone (ENODEV)
    std::size_t position = 0;
    int wholeReads = 0;
    int sectorReads = 0;
    double seconds = 0;
    std::size_t cachePage = 0;  // sectors; 0: no page cache
    direct directMode = direct::none;
    int directReads = 0;
    int misalignedReads = 0;
    std::vector<int> closedDirect;

private:
    // A buffered read of a page that holds a bad sector.
    bool pageFails(std::size_t at, std::size_t count) {
        if (cachePage == 0 || count == 0) return false;
        const std::size_t page = cachePage * kSector;
        for (std::size_t s = at / page * cachePage; s < (at + count + page - 1) / page * cachePage; ++s) {
            if (bad.count(s) != 0) {
                seconds += 1;
                errno = EIO;
                return true;
            }
        }
        return false;
    }

    ssize_t serve(void* buffer, std::size_t count, std::size_t at) {
        if (goneAfter && (*goneAfter)-- <= 0) {
            errno = ENODEV;
            return -1;
        }
        if (at >= bytes.size()) return 0;
        count = std::min(count, bytes.size() - at);
        for (std::size_t s = at / kSector; s < (at + count + kSector - 1) / kSector; ++s) {
            auto f = flaky.find(s);
            if (bad.count(s) != 0 || (f != flaky.end() && f->second-- > 0)) {
                seconds += 1;
                errno = EIO;
                return -1;
            }
        }
        std::memcpy(buffer, bytes.data() + at, count);
        return static_cast<ssize_t>(count);
    }
};

struct readerRig {
    explicit readerRig(std::size_t sectors, ReadPolicy policy = {})
        : device(sectors), reader(device, kCardFd, kSector, policy, [this] { return device.seconds; }), chunk(kChunk) {}

    // Reads the whole card chunk by chunk; the sectors lost, by state.
    void readAll() {
        for (std::size_t at = 0; at < device.bytes.size(); at += kChunk) {
            const ChunkRead got = reader.read(at, chunk.data(), std::min(kChunk, device.bytes.size() - at));
            ASSERT_EQ(got.bytes, std::min(kChunk, device.bytes.size() - at));
            ASSERT_EQ(device.position, at + got.bytes) << "the position is past the chunk";
            bad += got.badSectors;
            notRead += got.notReadSectors;
            for (std::size_t i = 0; i < got.bytes / kSector; ++i) {
                const std::size_t sector = at / kSector + i;
                const std::uint8_t* have = chunk.data() + i * kSector;
                if (reader.state(i) == SectorState::read) {
                    EXPECT_EQ(std::memcmp(have, device.bytes.data() + sector * kSector, kSector), 0) << sector;
                } else {
                    lost.insert(sector);
                    EXPECT_EQ(std::count(have, have + kSector, 0), kSector) << "not zero-filled: " << sector;
                }
            }
        }
    }

    failingMemory device;
    sectorReader reader;
    std::vector<std::uint8_t> chunk;
    std::set<std::size_t> lost;
    std::uint32_t bad = 0;
    std::uint32_t notRead = 0;
};

std::set<std::size_t> range(std::size_t first, std::size_t last) {
    std::set<std::size_t> sectors;
    for (std::size_t s = first; s <= last; ++s) sectors.insert(s);
    return sectors;
}

TEST(SectorReader, AReadableChunkIsOneRead) {
    readerRig rig(250);
    rig.readAll();
    EXPECT_TRUE(rig.lost.empty());
    EXPECT_EQ(rig.device.wholeReads, 3);
    EXPECT_EQ(rig.device.sectorReads, 0);
    EXPECT_TRUE(rig.reader.clean());
}

// Scattered bad sectors and short runs of them, anywhere in a chunk or across two: only they
// are lost; every other sector holds its own bytes at its own offset.
TEST(SectorReader, OnlyTheBadSectorsAreLost) {
    const std::vector<std::set<std::size_t>> cases{
        {0}, {57}, {99}, {100}, {57, 160, 161, 299}, range(40, 47), range(95, 104), range(120, 180), range(0, 299),
    };
    for (const auto& bad : cases) {
        readerRig rig(300);
        rig.device.bad = bad;
        rig.readAll();
        EXPECT_EQ(rig.lost, bad) << "case of " << bad.size() << " from " << *bad.begin();
        EXPECT_EQ(rig.bad + rig.notRead, bad.size());
    }
}

// Behind a page cache, a chunk read fails whole pages around each bad sector: the sectors are
// read again past it, and only the bad ones are lost. Where the direct descriptor cannot be had,
// or refuses its reads, the sectors are read through the card's: what the cache lets through.
TEST(SectorReader, BehindAPageCacheTheSectorsAreReadPastItAndOnlyTheBadOnesAreLost) {
    const std::set<std::size_t> bad{3, 57, 160, 161, 299};
    std::set<std::size_t> pages;  // the sectors of the pages that hold a bad sector
    for (const std::size_t s : bad)
        for (std::size_t p = s / 8 * 8; p < std::min<std::size_t>(300, s / 8 * 8 + 8); ++p) pages.insert(p);
    using direct = failingMemory::direct;
    for (const direct mode : {direct::reads, direct::none, direct::refusesReads}) {
        SCOPED_TRACE(static_cast<int>(mode));
        readerRig rig(300);
        rig.device.bad = bad;
        rig.device.cachePage = 8;
        rig.device.directMode = mode;
        rig.readAll();
        EXPECT_EQ(rig.lost, mode == direct::reads ? bad : pages);
        EXPECT_EQ(rig.bad + rig.notRead, rig.lost.size());
        EXPECT_EQ(rig.device.misalignedReads, 0);
        // Refused at its first read, it is closed then and never read again.
        if (mode == direct::refusesReads) {
            EXPECT_EQ(rig.device.directReads, 1);
            EXPECT_EQ(rig.device.closedDirect, std::vector<int>{kDirectFd});
        }
    }
}

TEST(SectorReader, ScatteredBadSectorsAreCountedAsBadAndEachIsTriedOncePlusItsRetries) {
    readerRig rig(500, ReadPolicy{2, 60});
    rig.device.bad = {10, 150, 333, 499};
    rig.readAll();
    EXPECT_EQ(rig.bad, 4u);
    EXPECT_EQ(rig.notRead, 0u);
    // Four chunks read sector by sector; each bad sector three times.
    EXPECT_EQ(rig.device.sectorReads, 4 * 100 + 4 * 2);
}

TEST(SectorReader, ASectorThatFailsLessOftenThanItsRetriesIsRead) {
    for (const int retries : {0, 1, 3}) {
        readerRig rig(100, ReadPolicy{retries, 60});
        rig.device.flaky = {{42, 2}};  // fails twice: the whole read and one sector read
        rig.readAll();
        EXPECT_EQ(rig.lost.size(), retries >= 1 ? 0u : 1u) << retries;
    }
}

// A wide bad area: the skip steps grow, so that it costs few reads; what is lost stays within
// the area as long as its time lasts.
TEST(SectorReader, ABadAreaIsSkippedWithGrowingStepsAndOnlyItsSectorsAreLost) {
    readerRig rig(20000, ReadPolicy{0, 1e6});
    rig.device.bad = range(1000, 8999);
    rig.readAll();
    EXPECT_EQ(rig.lost, rig.device.bad);
    EXPECT_GT(rig.notRead, 7000u);
    EXPECT_LT(rig.device.sectorReads, 1000) << "a bad area is read sector by sector";
}

TEST(SectorReader, ABadAreaPastItsTimeBudgetIsPassedOverAndReadingGoesOnBehindIt) {
    // Each failed read costs a second; the area gets five.
    readerRig rig(40000, ReadPolicy{0, 5});
    rig.device.bad = range(1000, 29999);
    rig.readAll();
    EXPECT_LE(rig.device.seconds, 5 + 30000.0 / 2048 * 2 + 3) << "the budget is not kept";
    EXPECT_TRUE(std::includes(rig.lost.begin(), rig.lost.end(), rig.device.bad.begin(), rig.device.bad.end()));
    // Behind the area at most one largest step (1 MiB) of good sectors is passed over.
    EXPECT_LE(*rig.lost.rbegin(), 29999u + 2048u);
    EXPECT_EQ(rig.lost.count(39999), 0u);
}

TEST(SectorReader, ADeviceThatIsGoneEndsWithWhatWasRead) {
    readerRig rig(300);
    rig.device.goneAfter = 1;  // the first chunk reads, then the card is pulled
    std::vector<std::uint8_t> chunk(kChunk);
    EXPECT_EQ(rig.reader.read(0, chunk.data(), kChunk).bytes, kChunk);
    const ChunkRead second = rig.reader.read(kChunk, chunk.data(), kChunk);
    EXPECT_TRUE(second.deviceLost);
    EXPECT_EQ(second.lostErrno, ENODEV);
    EXPECT_EQ(second.bytes, 0u);
}

TEST(SectorReader, SettingsFromTheCommandLineAndEnvironment) {
    EXPECT_EQ(parseReadRetries("0"), 0);
    EXPECT_EQ(parseReadRetries("3"), 3);
    EXPECT_EQ(parseReadRetries("100"), 100);
    for (const char* wrong : {"", "-1", "101", "1.5", "x", "9999"}) EXPECT_FALSE(parseReadRetries(wrong)) << wrong;
    EXPECT_EQ(parseBadAreaSeconds("2.5"), 2.5);
    EXPECT_EQ(parseBadAreaSeconds("60"), 60.0);
    for (const char* wrong : {"", "0", "-3", "1e3", "abc", "1.2.3"}) EXPECT_FALSE(parseBadAreaSeconds(wrong)) << wrong;

    setenv("KELVARION_READ_RETRIES", "4", 1);
    setenv("KELVARION_BAD_AREA_SECONDS", "soon", 1);
    std::string problem;
    const ReadPolicy policy = readPolicyFromEnvironment(problem);
    unsetenv("KELVARION_READ_RETRIES");
    unsetenv("KELVARION_BAD_AREA_SECONDS");
    EXPECT_EQ(policy.retries, 4);
    EXPECT_EQ(policy.badAreaSeconds, ReadPolicy{}.badAreaSeconds);
    EXPECT_NE(problem.find("KELVARION_BAD_AREA_SECONDS"), std::string::npos) << problem;
}

}  // namespace
