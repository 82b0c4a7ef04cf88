/*
 * Scans card images made in memory and checks which files are carved, how they are listed and how
 * the scan ends. A test builds a cardImage, and scanRig writes it to a scratch folder, opens it as
 * the device and runs carvingLoop over it, with scriptedReader supplying read faults, short reads
 * or another geometry. recordingSink keeps what the loop reports, and its callbacks let a test
 * stop, pause or disturb the scan at a chosen sector. expectCarved then compares the records and
 * the store with slices of the same image. The action flag must be set before a run, and the loop
 * closes the device itself.
 */
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "file_bytes.h"

#include "loop_device.h"
#include "printers.h"
#include "recording_diagnostics.h"
#include "scan/carving_loop.h"
#include "scan/finishing_threads.h"
#include "scan/found_file_finishing.h"
#include "scratch_dir.h"
#include "support/format_records.h"

namespace fs = std::filesystem;
using namespace testSupport;

namespace {

using Header = std::array<std::uint8_t, kHeaderLength>;

// The sector background never holds 0xFF, and every header below starts with it.
const FormatRecord kJpg = formatWithHeader(
    "JPG", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x01, 0x00, 0x48});
const FormatRecord kMov =
    formatWithHeader("MOV", {0xFF, 0x00, 0x00, 0x14, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0x20, 0x05, 0x03, 0x00});
// Byte 3 is a wildcard.
const FormatRecord kAvi = formatWithHeader(
    "AVI", {0xFF, 'R', 'I', kHeaderWildcard, 'F', 0x00, 0x00, 0x00, 'A', 'V', 'I', ' ', 'L', 'I', 'S', 'T'});

// A card image whose sectors can be told apart by their bytes.
class cardImage {
public:
    // extraBytes adds a last sector that is not whole, as when an image file was cut off.
    explicit cardImage(std::size_t sectors, std::size_t extraBytes = 0, std::uint32_t blockSize = 512)
        : blockSize(blockSize), bytes(sectors * blockSize + extraBytes, '\0') {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // Neighbouring sectors start 31 apart, so a file cut one sector off differs in its
            // bytes: byte 5 of sector 2 is 2 * 31 + 5 = 67. The remainder stays at or below 250,
            // which keeps 0xFF out of the background.
            bytes[i] = static_cast<char>((i / blockSize * 31 + i % blockSize) % 251);
        }
    }

    // Puts header at the start of sector; under a wildcard the background stays.
    cardImage& put(std::size_t sector, const Header& header, std::size_t offset = 0) {
        for (std::size_t k = 0; k < kHeaderLength; ++k) {
            if (header[k] != kHeaderWildcard) bytes[sector * blockSize + offset + k] = static_cast<char>(header[k]);
        }
        return *this;
    }
    // The put and setByte calls return the image so that they chain. A setByte meant to spoil or
    // fill a header must follow the put that writes it.
    cardImage& put(std::size_t sector, const FormatRecord& type) { return put(sector, type.header); }
    cardImage& setByte(std::size_t sector, std::size_t k, std::uint8_t value) {
        bytes[sector * blockSize + k] = static_cast<char>(value);
        return *this;
    }

    // A count that runs past the end is cut to the image's last byte, while a first sector beyond
    // the end makes substr throw.
    std::string sectors(std::size_t first, std::size_t count) const {
        return bytes.substr(first * blockSize, std::min(count * blockSize, bytes.size() - first * blockSize));
    }
    // Up to the last byte, including a partial last sector, which sectorCount leaves out.
    std::string to(std::size_t first) const { return bytes.substr(first * blockSize); }
    std::size_t sectorCount() const { return bytes.size() / blockSize; }

    // The temporary stream is closed at the end of the statement, so the file is complete when it
    // is opened as the device.
    void write(const fs::path& file) const { std::ofstream(file, std::ios::binary) << bytes; }

    const std::uint32_t blockSize;
    std::string bytes;
};

class recordingSink : public ScanSink {
public:
    void scanStarted(double progressMaximum) override { maximums.push_back(progressMaximum); }
    // Each event is stored before its callback runs, so a callback that looks at the lists finds
    // the current event already counted.
    void progressChanged(const ScanProgress& progress) override {
        updates.push_back(progress);
        if (onProgress) onProgress(progress);
    }
    void fileFound(const FoundFileRecord& record) override {
        records.push_back(record);
        if (onFile) onFile(record);
    }
    void carvingFailed(const CarvingFailure& failure) override {
        failures.push_back(failure);
        // Keeps how many files had been listed when the failure was told, which shows the order of
        // the two kinds of message.
        recordsAtFailure = records.size();
    }

    std::vector<double> maximums;
    std::vector<ScanProgress> updates;
    std::vector<FoundFileRecord> records;
    std::vector<CarvingFailure> failures;
    std::function<void(const ScanProgress&)> onProgress;
    std::function<void(const FoundFileRecord&)> onFile;
    std::size_t recordsAtFailure = 0;
};

// The device as the operating system gives it, with faults on request.
class scriptedReader : public DeviceReader {
public:
    DeviceGeometry geometry(int fd) override { return geometryOverride ? *geometryOverride : deviceGeometry(fd); }
    // Counts each call, failed ones too. A read fails only if it starts exactly at a listed
    // offset; one that starts earlier and runs across it succeeds. A chunk fails whole when its
    // first sector is listed.
    ssize_t read(int fd, void* buffer, std::size_t bytes) override {
        ++reads;
        if (failAt.count(lseek(fd, 0, SEEK_CUR)) != 0) {
            errno = EIO;
            return -1;
        }
        // Capping the length imitates a device that delivers less than was asked for, which the
        // loop has to make up by reading again.
        return ::read(fd, buffer, std::min(bytes, maxBytesPerRead));
    }
    // Reads at a given offset leave the descriptor's position alone and are not counted in reads,
    // so tests that check reads see only the sequential ones.
    ssize_t readAt(int fd, void* buffer, std::size_t bytes, std::int64_t offset) override {
        if (failAt.count(offset) != 0) {
            errno = EIO;
            return -1;
        }
        return ::pread(fd, buffer, std::min(bytes, maxBytesPerRead), offset);
    }
    std::int64_t skip(int fd, std::int64_t bytes) override {
        if (skipFails) {
            errno = EINVAL;
            return -1;
        }
        return lseek(fd, bytes, SEEK_CUR);
    }

    std::optional<DeviceGeometry> geometryOverride;
    std::set<off_t> failAt;  // byte offsets at which a read fails (a chunk's, or a sector's when read alone)
    std::size_t maxBytesPerRead = SIZE_MAX;
    bool skipFails = false;
    // Atomic because the pause test looks at it from a second thread while the scan runs.
    std::atomic<int> reads{0};
};

// One scan of a card image into a store of the test's own.
class scanRig {
public:
    // Writes the image and opens it as the device.
    void load(const cardImage& image) {
        image.write(dir / "card.img");
        fd = open((dir / "card.img").c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
    }
    // Leaves the action flag as the test set it, so a scan that is not allowed to start can be
    // tried too. searchWait returns when the scan is over and the device closed; fd keeps the old
    // number for expectClosedOnce.
    ScanOutcome run(const FormatList& types, const CarvingStore& store) {
        carvingLoop loop(types, flags, sink, procs, diagnostics, store, reader);
        if (writers > 0) loop.useWriters(writers);
        return loop.searchWait(ScanArgument{fd}, task);
    }
    ScanOutcome scan(const FormatList& types, const cardImage& image) {
        load(image);
        // Without this flag the loop would end at once as notStarted.
        flags.action = true;
        return run(types, store());
    }

    fs::path store() const { return tempStorePath(dir.path()); }

    std::vector<std::string> storeNames() const {
        std::vector<std::string> names;
        if (!fs::exists(store())) return names;
        // A directory is listed in no particular order, so the names are sorted before they are
        // compared. A store that does not exist counts as empty.
        for (const auto& entry : fs::directory_iterator(store())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The device was closed once, through the device layer.
    void expectClosedOnce() const {
        // The invalid descriptor shows that the device was closed, and the single log line shows
        // that it happened once and through diskProcs; a second close would leave the descriptor
        // just as invalid.
        EXPECT_EQ(fcntl(fd, F_GETFD), -1);
        EXPECT_EQ(std::count(diagnostics.logLines.begin(), diagnostics.logLines.end(), "closing drive"), 1);
    }

    scratchDir dir;
    recordingDiagnostics diagnostics;
    // Built from diagnostics, so it has to be declared after it.
    diskProcs procs{diagnostics};
    ScanFlags flags;
    TaskHandle task;
    recordingSink sink;
    scriptedReader reader;
    int fd = -1;
    int writers = 0;  // the loop's default unless set
};

struct Carved {
    std::string name;
    std::string content;
};

// The carved files are exactly these, in the store and listed in this order.
void expectCarved(const scanRig& rig, const std::vector<Carved>& expected) {
    std::vector<std::string> names;
    for (const Carved& file : expected) names.push_back(file.name);
    // Sorted as text on both sides, since the store's names come back in that order. The listing
    // order is checked separately, record by record.
    std::vector<std::string> sortedNames = names;
    std::sort(sortedNames.begin(), sortedNames.end());
    EXPECT_EQ(rig.storeNames(), sortedNames);
    // The loop below indexes both lists by the same number, so unequal lengths must end the check
    // here.
    ASSERT_EQ(rig.sink.records.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const FoundFileRecord& record = rig.sink.records[i];
        EXPECT_EQ(record.number, static_cast<int>(i + 1));
        EXPECT_EQ(record.filename, expected[i].name);
        EXPECT_EQ(record.extension, expected[i].name.substr(expected[i].name.find('.') + 1));
        EXPECT_EQ(record.recover, 1);
        const std::string content = readFile(rig.store() / expected[i].name);
        EXPECT_EQ(content.size(), expected[i].content.size()) << expected[i].name;
        // Compared as a plain truth value, because EXPECT_EQ would print both binary contents on a
        // mismatch. The sizes above already give a readable hint.
        EXPECT_TRUE(content == expected[i].content) << expected[i].name << " differs from the device's sectors";
    }
}

TEST(CarvingLoop, CutsFilesAtHeaderSectors) {
    scanRig rig;
    cardImage image(1000);
    image.put(0, kJpg).put(300, kMov).put(301, kJpg);

    const ScanOutcome outcome = rig.scan({kJpg, kMov}, image);

    expectCarved(rig, {{"File0001.JPG", image.sectors(0, 300)},
                       {"File0002.MOV", image.sectors(300, 1)},
                       {"File0003.JPG", image.sectors(301, 699)}});
    // 300 sectors of 512 bytes are 153600 bytes, which is 150 times 1024.
    EXPECT_EQ(rig.sink.records[0].filesize, "150 kB");
    // Beside the keyed entries: where each file starts, its bytes, and what ended it.
    const std::vector<std::tuple<std::uint64_t, std::uint64_t, FileEnding>> facts = {
        {0, 300 * 512, FileEnding::nextHeader},
        {300, 512, FileEnding::nextHeader},
        {301, 699 * 512, FileEnding::deviceEnd}};
    for (std::size_t i = 0; i < facts.size(); ++i) {
        EXPECT_EQ(rig.sink.records[i].firstSector, std::get<0>(facts[i])) << i;
        EXPECT_EQ(rig.sink.records[i].sizeBytes, std::get<1>(facts[i])) << i;
        EXPECT_EQ(rig.sink.records[i].ending, std::get<2>(facts[i])) << i;
    }
    EXPECT_EQ(outcome.end, ScanEnd::deviceEnd);
    EXPECT_EQ(outcome.sectorsScanned, 1000);
    EXPECT_EQ(outcome.badSectors, 0);
    EXPECT_EQ(outcome.filesFound, 3);
    // The loop clears the flag itself at the end of a scan that was started, so whoever watches it
    // sees that the scan is over.
    EXPECT_FALSE(rig.flags.action);
    EXPECT_EQ(rig.sink.maximums, std::vector<double>{1100});
    EXPECT_TRUE(rig.sink.failures.empty());
    EXPECT_EQ(rig.diagnostics.outText, "");  // an image file reports its block size
    rig.expectClosedOnce();
}

TEST(CarvingLoop, CarvesABlockDevice) {
    scanRig rig;
    cardImage image(1000);
    image.put(0, kJpg).put(300, kMov).put(301, kJpg);
    image.write(rig.dir / "card.img");
    loopDevice device(rig.dir / "card.img");
    if (!device.valid()) GTEST_SKIP() << "no loop device (needs root and losetup)";
    // Opened through diskProcs as a real device would be, and kept in the rig so that the closing
    // can be checked. The loop below gets no reader and so uses its default one, not the scripted
    // reader.
    rig.fd = rig.procs.driveOpen(device.path());
    ASSERT_GE(rig.fd, 0);
    rig.flags.action = true;
    carvingLoop loop({kJpg, kMov}, rig.flags, rig.sink, rig.procs, rig.diagnostics, rig.store());

    const ScanOutcome outcome = loop.searchWait(ScanArgument{rig.fd}, rig.task);

    expectCarved(rig, {{"File0001.JPG", image.sectors(0, 300)},
                       {"File0002.MOV", image.sectors(300, 1)},
                       {"File0003.JPG", image.to(301)}});
    EXPECT_EQ(outcome.end, ScanEnd::deviceEnd);
    EXPECT_EQ(rig.sink.maximums, std::vector<double>{1100});
    EXPECT_EQ(readFile(rig.dir / "card.img"), image.bytes);  // the device is only read
    rig.expectClosedOnce();
}

struct LayoutCase {
    const char* name;
    std::size_t sectors;
    std::size_t extraBytes;
    std::vector<std::size_t> headers;  // sectors that start a JPG file
};

class CarvingLayouts : public testing::TestWithParam<LayoutCase> {};

// Builds the expected files from the header list alone: each runs up to the next header, the last
// one to the end of the image. Sectors before the first header belong to no file.
TEST_P(CarvingLayouts, FilesRunFromHeaderToHeader) {
    const LayoutCase& c = GetParam();
    scanRig rig;
    cardImage image(c.sectors, c.extraBytes);
    for (const std::size_t sector : c.headers) image.put(sector, kJpg);

    const ScanOutcome outcome = rig.scan({kJpg}, image);

    std::vector<Carved> expected;
    for (std::size_t i = 0; i < c.headers.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "File%04zu.JPG", i + 1);
        const std::size_t first = c.headers[i];
        // The last file uses to(), which keeps the extra bytes of a partial last sector; sectors()
        // with a whole count would lose them.
        expected.push_back(
            {name, i + 1 < c.headers.size() ? image.sectors(first, c.headers[i + 1] - first) : image.to(first)});
    }
    expectCarved(rig, expected);
    EXPECT_EQ(outcome.end, ScanEnd::deviceEnd);
    EXPECT_EQ(outcome.sectorsScanned, static_cast<double>(c.sectors));
    // Progress once per chunk read, the last one at the device's end.
    const std::size_t chunkBytes = kSectorsPerChunk * 512;
    // Rounded up, because a short last chunk also reports: 1050 sectors of 512 bytes give 11
    // updates, and so do 1000 sectors with 100 extra bytes.
    EXPECT_EQ(rig.sink.updates.size(), (image.bytes.size() + chunkBytes - 1) / chunkBytes);
    ASSERT_FALSE(rig.sink.updates.empty());
    EXPECT_EQ(rig.sink.updates.back().sectorsScanned, static_cast<double>(c.sectors));
    EXPECT_EQ(rig.sink.updates.back().blockCount, c.sectors);
    rig.expectClosedOnce();
}

// Chunks are 100 sectors long, so 99 and 199 are the last sectors of a chunk and 100 and 200 the
// first of the next. Headers there check that a file is neither lost nor doubled where one buffer
// ends and another begins. Sector 1020 lies in a last chunk of only 50 sectors.
INSTANTIATE_TEST_SUITE_P(Cards, CarvingLayouts,
                         testing::Values(LayoutCase{"HeaderInTheLastSector", 1000, 0, {0, 999}},
                                         LayoutCase{"NothingBeforeTheFirstHeader", 1000, 0, {50}},
                                         LayoutCase{"HeadersAtChunkEdges", 1000, 0, {99, 100, 199, 200, 201}},
                                         LayoutCase{"LastReadOf50Sectors", 1050, 0, {0, 1020}},
                                         LayoutCase{"NoHeaderAtAll", 1000, 0, {}},
                                         LayoutCase{"PartialLastSectorStaysInTheLastFile", 1000, 100, {10}}),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(CarvingLoop, EmptyTypeListReadsTheWholeDeviceAndCarvesNothing) {
    scanRig rig;
    cardImage image(1000);
    image.put(0, kJpg).put(500, kMov);
    const ScanOutcome outcome = rig.scan({}, image);
    EXPECT_TRUE(rig.sink.records.empty());
    EXPECT_TRUE(rig.storeNames().empty());
    // The store's folder is made even if nothing will be put in it.
    EXPECT_TRUE(fs::is_directory(rig.store()));
    EXPECT_EQ(outcome.end, ScanEnd::deviceEnd);
    EXPECT_EQ(rig.sink.updates.size(), 10u);
    EXPECT_EQ(rig.sink.updates.back().sectorsScanned, 1000);
    rig.expectClosedOnce();
}

// One image holds matches and near misses. Sectors 2, 4 and 6 must each start a file; 8 to 16 must
// not, so the third file runs over all of them to the image's end. A near miss taken for a header
// would show as a fourth file and a shorter third.
TEST(CarvingLoop, HeaderTestComparesSixteenBytesAtTheSectorStart) {
    scanRig rig;
    cardImage image(20);
    image.put(2, kMov);                                 // matches
    image.put(4, kAvi).setByte(4, 3, 0x00);             // wildcard under any byte
    image.put(6, kAvi).setByte(6, 3, kHeaderWildcard);  // wildcard over a 0x88 byte
    image.put(8, kMov).setByte(8, 3, kHeaderWildcard);  // 0x88 in the sector is no wildcard
    image.put(10, kMov.header, 1);                      // signature at byte 1
    image.put(12, kMov).setByte(12, 15, 0x01);          // only the last byte differs
    image.put(14, kMov).setByte(14, 8, 'Q');            // only byte 8 differs
    image.put(16, kAvi).setByte(16, 0, 0xFE);           // the first byte differs

    rig.scan({kMov, kAvi}, image);

    expectCarved(
        rig,
        {{"File0001.MOV", image.sectors(2, 2)}, {"File0002.AVI", image.sectors(4, 2)}, {"File0003.AVI", image.to(6)}});
}

// Of two types whose headers both match, the first in list order wins; but a header that the
// other refines (its fixed bytes and more) is tried after it, in either order.
TEST(CarvingLoop, FirstMatchingTypeInListOrderWinsAfterTheHeadersThatRefineOthers) {
    // Matches every sector that starts with 0xFF 0xD8: so also the JPG header, which refines it.
    const FormatRecord broad = formatWithHeader(
        "RAW", {0xFF, 0xD8, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88});
    // Identical fixed bytes mean that neither header refines the other, so only the list order can
    // decide between the two.
    FormatRecord twin = kJpg;  // the same header under another name
    twin.extension = "JPE";
    struct Case {
        FormatList types;
        std::string wins;
    };
    // The first two cases give the broad header in both positions, and the longer JPG header wins
    // each time. The last two swap the twins, and the winner changes with the order.
    const std::vector<Case> cases{
        {{broad, kJpg}, "JPG"},
        {{kJpg, broad}, "JPG"},
        {{twin, kJpg}, "JPE"},
        {{kJpg, twin}, "JPG"},
    };
    for (const Case& c : cases) {
        scanRig rig;
        cardImage image(300);
        image.put(0, kJpg).put(150, kJpg);
        rig.scan(c.types, image);
        expectCarved(rig, {{"File0001." + c.wins, image.sectors(0, 150)}, {"File0002." + c.wins, image.to(150)}});
    }
}

TEST(CarvingLoop, NamesGoPastFile9999) {
    scanRig rig;
    cardImage image(10001);
    // A header in each sector makes 10001 files of one sector, the cheapest way past the four
    // digits that the names are padded to.
    for (std::size_t sector = 0; sector < image.sectorCount(); ++sector) image.put(sector, kMov);
    const ScanOutcome outcome = rig.scan({kMov}, image);
    ASSERT_EQ(rig.sink.records.size(), 10001u);
    EXPECT_EQ(outcome.filesFound, 10001);
    EXPECT_EQ(rig.sink.records[9998].filename, "File9999.MOV");
    EXPECT_EQ(rig.sink.records[9999].filename, "File10000.MOV");
    EXPECT_EQ(rig.sink.records[10000].filename, "File10001.MOV");
    EXPECT_EQ(rig.sink.records[10000].number, 10001);
    // The first name with five digits belongs to sector 9999, counted from 0; its content shows
    // that number and sector have not drifted apart.
    EXPECT_EQ(readFile(rig.store() / "File10000.MOV"), image.sectors(9999, 1));
}

// The sectors at these byte offsets do not read: a read that starts at one fails.
std::set<off_t> badSectorsAt(std::size_t first, std::size_t count) {
    std::set<off_t> offsets;
    // Each sector is listed on its own, so after the chunk's read has failed the reads of its
    // single sectors fail as well.
    for (std::size_t s = first; s < first + count; ++s) offsets.insert(static_cast<off_t>(s * 512));
    return offsets;
}

TEST(CarvingLoop, AnUnreadableSectorCostsOnlyItselfAndTheFileKeepsItsLayout) {
    // The chunk of sectors 200 to 299 does not read whole; read sector by sector, only its
    // first sector fails, and its place in the file is zeros.
    scanRig rig;
    rig.reader.failAt = {200 * 512};
    cardImage image(1000);
    image.put(0, kJpg);

    const ScanOutcome outcome = rig.scan({kJpg}, image);

    // The lost sector is filled with 512 zeros, not left out. Dropping it would move everything
    // behind it forward and spoil the offsets stored inside the file.
    expectCarved(rig, {{"File0001.JPG", image.sectors(0, 200) + std::string(512, '\0') + image.to(201)}});
    EXPECT_EQ(rig.sink.records[0].unreadableSectors, 1u);
    EXPECT_EQ(outcome.badSectors, 1);
    EXPECT_EQ(outcome.notReadSectors, 0);
    EXPECT_EQ(outcome.filesWithUnreadableSectors, 1);
    EXPECT_EQ(outcome.sectorsScanned, 1000);
    EXPECT_EQ(outcome.end, ScanEnd::deviceEnd);
    ASSERT_EQ(rig.sink.updates.size(), 10u);
    // Update 1 comes after sectors 100 to 199, before the fault; update 2 after the chunk from 200
    // to 299, which is counted in full despite the lost sector.
    EXPECT_EQ(rig.sink.updates[1].badSectors, 0);
    EXPECT_EQ(rig.sink.updates[2].badSectors, 1);
    EXPECT_EQ(rig.sink.updates[2].sectorsScanned, 300);
    EXPECT_EQ(rig.sink.updates.back().badSectors, 1);
}

TEST(CarvingLoop, ReadErrorAfterPartOfAChunkKeepsWhatWasRead) {
    // The device delivers 10 sectors per read and fails at sector 230: the 30 sectors read
    // of that chunk are kept, sector 230 is zeros, the rest is read sector by sector.
    scanRig rig;
    // With 5120 bytes per read, the reads at sectors 200, 210 and 220 succeed and the fourth
    // starts at 230, where the fault is set.
    rig.reader.maxBytesPerRead = 10 * 512;
    rig.reader.failAt = {230 * 512};
    cardImage image(1000);
    image.put(0, kJpg);
    const ScanOutcome outcome = rig.scan({kJpg}, image);
    expectCarved(rig, {{"File0001.JPG", image.sectors(0, 230) + std::string(512, '\0') + image.to(231)}});
    EXPECT_EQ(outcome.badSectors, 1);
    EXPECT_EQ(outcome.end, ScanEnd::deviceEnd);
}

TEST(CarvingLoop, AHeaderInAnUnreadableSectorStartsNoFile) {
    // The header sector 300 does not read: the file before it runs on over it.
    scanRig rig;
    rig.reader.failAt = {300 * 512};
    cardImage image(1000);
    image.put(0, kJpg).put(300, kJpg).put(600, kJpg);
    rig.scan({kJpg}, image);
    // The zeros that stand for sector 300 match no header, so the first file goes on to sector 599
    // and its length stays 600 sectors.
    expectCarved(rig, {{"File0001.JPG", image.sectors(0, 300) + std::string(512, '\0') + image.sectors(301, 299)},
                       {"File0002.JPG", image.to(600)}});
}

TEST(CarvingLoop, UnreadableSectorsToTheEndOfTheDeviceEndTheScan) {
    struct Case {
        std::size_t sectors;
        std::set<off_t> failAt;
        int lost;
    } cases[] = {
        {1000, badSectorsAt(0, 1000), 1000},  // nothing reads
        {1050, badSectorsAt(1000, 50), 50},   // the short last chunk: only its 50 sectors
    };
    for (Case& c : cases) {
        scanRig rig;
        rig.reader.failAt = c.failAt;
        const ScanOutcome outcome = rig.scan({kJpg}, cardImage(c.sectors).put(0, kJpg));
        EXPECT_EQ(outcome.end, ScanEnd::deviceEnd);
        EXPECT_EQ(outcome.sectorsScanned, c.sectors);  // every sector is passed, read or not
        // Only the sum is fixed: sectors that were tried and failed, plus those counted as not
        // read. The next check asks for at least one that was really tried.
        EXPECT_EQ(outcome.badSectors + outcome.notReadSectors, c.lost);
        EXPECT_GT(outcome.badSectors, 0);
        EXPECT_FALSE(rig.flags.action);
        rig.expectClosedOnce();
    }
}

// The sectors of the first chunk are still read one by one, by offset: 0 fails and 1 to 99
// succeed. Only then does moving the position fail, so the file that starts at sector 1 keeps its
// 99 sectors. One sequential read is counted, as the reads by offset are not.
TEST(CarvingLoop, ADevicePositionThatCannotBeMovedEndsTheScan) {
    // The first chunk is read sector by sector, but the position cannot be moved past it.
    scanRig rig;
    rig.reader.failAt = {0};
    rig.reader.skipFails = true;
    cardImage image(1000);
    image.put(1, kJpg);
    const ScanOutcome outcome = rig.scan({kJpg}, image);
    EXPECT_EQ(outcome.end, ScanEnd::deviceLost);
    EXPECT_FALSE(outcome.lostReason.empty());
    EXPECT_EQ(rig.reader.reads, 1);
    EXPECT_EQ(outcome.badSectors, 1);
    EXPECT_EQ(outcome.sectorsScanned, 100);
    expectCarved(rig, {{"File0001.JPG", image.sectors(1, 99)}});
    EXPECT_EQ(rig.sink.records[0].ending, FileEnding::deviceLost);
    rig.expectClosedOnce();
}

TEST(CarvingLoop, ShortReadsCarveTheSameFiles) {
    scanRig rig;
    // 700 is no multiple of the sector size, so reads end in the middle of sectors. A chunk of
    // 51200 bytes takes 74 reads, yet progress is still told once a chunk.
    rig.reader.maxBytesPerRead = 700;
    cardImage image(1000);
    image.put(0, kJpg).put(300, kMov).put(301, kJpg);
    rig.scan({kJpg, kMov}, image);
    expectCarved(rig, {{"File0001.JPG", image.sectors(0, 300)},
                       {"File0002.MOV", image.sectors(300, 1)},
                       {"File0003.JPG", image.to(301)}});
    EXPECT_EQ(rig.sink.updates.size(), 10u);
}

TEST(CarvingLoop, ADeviceThatEndsEarlyEndsTheScanThere) {
    scanRig rig;
    // The device claims 1000 sectors while the image holds 450. The progress maximum follows the
    // claim, but the end is told as sourceEnded, apart from a scan that reached the reported size.
    rig.reader.geometryOverride = DeviceGeometry{512, 1000, true};
    cardImage image(450);
    image.put(0, kJpg);
    const ScanOutcome outcome = rig.scan({kJpg}, image);
    expectCarved(rig, {{"File0001.JPG", image.to(0)}});
    EXPECT_EQ(outcome.end, ScanEnd::sourceEnded);
    EXPECT_EQ(outcome.sectorsScanned, 450);
    EXPECT_EQ(rig.sink.maximums, std::vector<double>{1100});
}

TEST(CarvingLoop, UnreportedBlockSizeIsSaidOnceAndScannedIn512ByteSectors) {
    scanRig rig;
    // The last field says that the block size was not really reported, which is what brings up the
    // message; the scan still uses the 512 given here.
    rig.reader.geometryOverride = DeviceGeometry{512, 300, false};
    cardImage image(300);
    image.put(100, kJpg);
    rig.scan({kJpg}, image);
    EXPECT_EQ(rig.diagnostics.outText, "Error getting preferred block size");
    expectCarved(rig, {{"File0001.JPG", image.to(100)}});
}

TEST(CarvingLoop, LargerSectorsAreCarvedWhole) {
    scanRig rig;
    rig.reader.geometryOverride = DeviceGeometry{4096, 250, true};
    cardImage image(250, 0, 4096);
    image.put(0, kJpg).put(120, kJpg);
    const ScanOutcome outcome = rig.scan({kJpg}, image);
    expectCarved(rig, {{"File0001.JPG", image.sectors(0, 120)}, {"File0002.JPG", image.to(120)}});
    EXPECT_EQ(outcome.sectorsScanned, 250);
    // Chunks are counted in sectors, not bytes: 250 sectors make chunks of 100, 100 and 50,
    // however large a sector is.
    EXPECT_EQ(rig.sink.updates.size(), 3u);
}

TEST(CarvingLoop, StopFinishesTheChunkInHandAndTheLastFileOnce) {
    scanRig rig;
    rig.sink.onProgress = [&rig](const ScanProgress& progress) {
        // The flag falls after the third chunk has been handled and before a fourth is read, so
        // exactly three reads are counted. The file begun at sector 250 is closed with its 50
        // sectors and listed once; the header at 600 is never reached.
        if (progress.sectorsScanned == 300) rig.flags.action = false;
    };
    cardImage image(1000);
    image.put(0, kJpg).put(250, kJpg).put(600, kJpg);

    const ScanOutcome outcome = rig.scan({kJpg}, image);

    expectCarved(rig, {{"File0001.JPG", image.sectors(0, 250)}, {"File0002.JPG", image.sectors(250, 50)}});
    EXPECT_EQ(outcome.end, ScanEnd::stopped);
    EXPECT_EQ(outcome.sectorsScanned, 300);
    EXPECT_EQ(rig.reader.reads, 3);
    rig.expectClosedOnce();
}

TEST(CarvingLoop, CancelledOrUnsetAtStartReadsNothingAndClosesTheDevice) {
    for (const bool cancelled : {true, false}) {
        scanRig rig;
        rig.task.cancelled = cancelled;
        rig.load(cardImage(1000).put(0, kJpg));
        // One assignment serves both cases: a cancelled task with action set, and a task not
        // cancelled with action unset. Either alone must keep the scan from starting.
        rig.flags.action = cancelled;  // the other case: action was never set

        const ScanOutcome outcome = rig.run({kJpg}, rig.store());

        EXPECT_EQ(outcome.end, ScanEnd::notStarted);
        EXPECT_EQ(rig.reader.reads, 0);
        EXPECT_TRUE(rig.sink.records.empty());
        EXPECT_TRUE(rig.sink.updates.empty());
        // A scan that never started must not touch the flag, unlike one that ran, which clears it.
        EXPECT_EQ(rig.flags.action, cancelled);  // left as it was
        rig.expectClosedOnce();
    }
}

TEST(CarvingLoop, PauseReadsNothingUntilResumed) {
    scanRig rig;
    // Starts at -1 so that a check for 0 also proves that the second thread got as far as
    // counting.
    std::atomic<int> readsWhilePaused{-1};
    std::atomic<std::uintmax_t> sizeWhilePaused{0};
    std::thread resumer;
    rig.sink.onProgress = [&](const ScanProgress& progress) {
        // Acts on one update only: assigning to a std::thread that is still joinable would end the
        // program.
        if (progress.sectorsScanned != 200) return;
        rig.flags.sleeping = true;
        resumer = std::thread([&] {
            // The first wait gives the loop time to reach the pause and write out what it has. The
            // reads are then counted across a second, longer wait, in which there must be none.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            sizeWhilePaused = fs::file_size(rig.store() / "File0001.JPG");
            const int before = rig.reader.reads;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            readsWhilePaused = rig.reader.reads - before;
            rig.flags.sleeping = false;
        });
    };
    cardImage image(1000);
    image.put(0, kJpg).put(500, kMov);

    const ScanOutcome outcome = rig.scan({kJpg, kMov}, image);
    // Joined before the checks, so the values the thread stored are final.
    resumer.join();

    EXPECT_EQ(readsWhilePaused, 0);
    EXPECT_EQ(sizeWhilePaused, 200u * 512);  // what was carved before the pause is in the file
    EXPECT_EQ(outcome.end, ScanEnd::deviceEnd);
    expectCarved(rig, {{"File0001.JPG", image.sectors(0, 500)}, {"File0002.MOV", image.to(500)}});
}

TEST(CarvingLoop, StopWhilePausedEndsWithoutReadingFurther) {
    scanRig rig;
    std::thread stopper;
    rig.sink.onProgress = [&](const ScanProgress& progress) {
        if (progress.sectorsScanned != 200) return;
        rig.flags.sleeping = true;
        stopper = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Only action changes and sleeping stays set, so the loop has to watch for a stop
            // while it is paused; otherwise the scan would never return.
            rig.flags.action = false;
        });
    };
    cardImage image(1000);
    image.put(0, kJpg);
    const ScanOutcome outcome = rig.scan({kJpg}, image);
    stopper.join();
    EXPECT_EQ(outcome.end, ScanEnd::stopped);
    EXPECT_EQ(rig.reader.reads, 2);
    expectCarved(rig, {{"File0001.JPG", image.sectors(0, 200)}});
    rig.expectClosedOnce();
}

TEST(CarvingLoop, StartClearsAnOldPauseAndAnOldStore) {
    scanRig rig;
    fs::create_directories(rig.store());
    std::ofstream(rig.store() / "File0001.JPG") << "from an earlier scan";
    std::ofstream(rig.store() / "File0099.MOV") << "from an earlier scan";
    // Were the old pause not cleared at the start, the scan would wait for a resume that nobody
    // sends.
    rig.flags.sleeping = true;
    cardImage image(200);
    image.put(0, kJpg);
    const ScanOutcome outcome = rig.scan({kJpg}, image);
    EXPECT_FALSE(rig.flags.sleeping);
    EXPECT_EQ(outcome.end, ScanEnd::deviceEnd);
    // expectCarved compares the whole store, so this also shows that File0099.MOV is gone and that
    // File0001.JPG holds no old text.
    expectCarved(rig, {{"File0001.JPG", image.to(0)}});
}

TEST(CarvingLoop, AStoreThatCannotBeMadeIsReportedAndNothingIsRead) {
    scanRig rig;
    rig.load(cardImage(300).put(0, kJpg));
    rig.flags.action = true;

    // The store's parent folder does not exist, so making the store fails with ENOENT before the
    // device is read.
    const ScanOutcome outcome = rig.run({kJpg}, tempStorePath(rig.dir / "missing"));

    EXPECT_EQ(outcome.end, ScanEnd::storeFailure);
    ASSERT_EQ(rig.sink.failures.size(), 1u);
    EXPECT_NE(rig.sink.failures[0].reason.find(std::strerror(ENOENT)), std::string::npos);
    EXPECT_EQ(rig.sink.failures[0].filesKept, 0);
    ASSERT_TRUE(outcome.failure.has_value());
    EXPECT_EQ(outcome.failure->reason, rig.sink.failures[0].reason);
    EXPECT_EQ(rig.reader.reads, 0);
    EXPECT_FALSE(rig.flags.action);
    rig.expectClosedOnce();
}

TEST(CarvingLoop, AStoreGoneMidScanStopsCarvingAndSaysHowFarItGot) {
    scanRig rig;
    // Gone after the second chunk: the file that starts in the third cannot be created.
    rig.sink.onProgress = [&rig](const ScanProgress& progress) {
        // The first file was opened before the folder went and can still be written through its
        // descriptor, so it is kept and listed. The next one needs a new name in a folder that no
        // longer exists.
        if (progress.sectorsScanned == 200) fs::remove_all(rig.store());
    };
    cardImage image(1000);
    image.put(0, kJpg).put(250, kMov).put(600, kJpg);

    const ScanOutcome outcome = rig.scan({kJpg, kMov}, image);

    EXPECT_EQ(outcome.end, ScanEnd::storeFailure);
    ASSERT_EQ(rig.sink.records.size(), 1u);  // the file that could not be created is not listed
    ASSERT_EQ(rig.sink.failures.size(), 1u);
    const CarvingFailure& failure = rig.sink.failures[0];
    EXPECT_EQ(failure.filename, "File0002.MOV");
    EXPECT_EQ(failure.reason, std::strerror(ENOENT));
    EXPECT_EQ(failure.filesKept, 1);
    // The third chunk was read, as the three reads show, but it is not counted because carving
    // failed in it.
    EXPECT_EQ(failure.sectorsScanned, 200);
    EXPECT_EQ(rig.reader.reads, 3);
    EXPECT_FALSE(rig.flags.action);
    rig.expectClosedOnce();
}

TEST(CarvingLoop, ANamePlantedInTheStoreIsAFailureNeverFollowed) {
    scanRig rig;
    const fs::path victim = rig.dir / "victim";
    std::ofstream(victim) << "keep me";
    rig.sink.onProgress = [&](const ScanProgress& progress) {
        // The link takes the name that the next file is about to get. Creating the file must fail
        // with EEXIST; opening the existing name would overwrite the link's target.
        if (progress.sectorsScanned == 200) fs::create_symlink(victim, rig.store() / "File0002.MOV");
    };
    cardImage image(1000);
    image.put(0, kJpg).put(250, kMov);

    const ScanOutcome outcome = rig.scan({kJpg, kMov}, image);

    EXPECT_EQ(outcome.end, ScanEnd::storeFailure);
    ASSERT_EQ(rig.sink.failures.size(), 1u);
    EXPECT_EQ(rig.sink.failures[0].filename, "File0002.MOV");
    EXPECT_EQ(rig.sink.failures[0].reason, std::strerror(EEXIST));
    EXPECT_EQ(readFile(victim), "keep me");
    EXPECT_TRUE(fs::is_symlink(rig.store() / "File0002.MOV"));
}

// The finishing runs behind the scan on a thread of its own; a slow sink makes it fall far
// behind, so that the queue between the two fills up and the scan has to wait.
void slowDown(scanRig& rig, std::size_t records) {
    // Only the first records are delayed, by a millisecond each, which is enough to fill the queue
    // without slowing the whole test. The count is captured by value because this function returns
    // long before the callback runs.
    rig.sink.onFile = [&rig, records](const FoundFileRecord&) {
        if (rig.sink.records.size() <= records) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
}

TEST(CarvingLoop, ManyFilesAreListedInOrderAndCompleteBeforeTheScanReturns) {
    // Real photos (their headers are the JPG header above) and one-sector MOV files, in turn.
    const fs::path photos = fs::path(KELVARION_FIXTURES_DIR) / "jpg";
    const std::string canon = readFile(photos / "ia-Canon_40D.jpg");
    const std::string kodak = readFile(photos / "ia-Kodak_CX7530.jpg");
    constexpr std::size_t kRounds = 100;
    constexpr std::size_t kRoundSectors = 20 + 16 + 1;
    cardImage image(kRounds * kRoundSectors);
    for (std::size_t round = 0; round < kRounds; ++round) {
        const std::size_t first = round * kRoundSectors;
        // Replaces as many bytes as it inserts, so the image keeps its size. The first photo has
        // 20 sectors of room, the second the 16 after them, and the MOV header takes sector 36 of
        // the round.
        image.bytes.replace(first * 512, canon.size(), canon);
        image.bytes.replace((first + 20) * 512, kodak.size(), kodak);
        image.put(first + 36, kMov);
    }
    scanRig rig;
    // Twice the queue's limit, so the scan is sure to run into a full queue and wait.
    slowDown(rig, 2 * finishingThreads::kMaxPending);

    const ScanOutcome outcome = rig.scan({kJpg, kMov}, image);

    ASSERT_EQ(rig.sink.records.size(), 3 * kRounds);
    EXPECT_EQ(outcome.filesFound, static_cast<int>(3 * kRounds));
    for (std::size_t i = 0; i < rig.sink.records.size(); ++i) {
        const FoundFileRecord& record = rig.sink.records[i];
        char name[32];
        // Each round gives JPG, JPG, MOV, so each third file, at index 2, 5 and so on, is the MOV.
        std::snprintf(name, sizeof name, "File%04zu.%s", i + 1, i % 3 == 2 ? "MOV" : "JPG");
        ASSERT_EQ(record.filename, name);
        EXPECT_EQ(record.number, static_cast<int>(i + 1));
        // As the file in the store gives them.
        const fs::path file = rig.store() / name;
        EXPECT_EQ(record.filesize, sizeText(fs::file_size(file))) << name;
        // Size and property are worked out again from the finished file. A record made before the
        // file was completely written would differ.
        EXPECT_EQ(record.property, record.extension == "JPG" ? jpegProperty(file) : "") << name;
    }
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(rig.sink.records[0].property.rfind("Shoot Time: 2008-05-30", 0), 0u);
    rig.expectClosedOnce();
}

TEST(CarvingLoop, AStoreFailureListsEveryFileQueuedBeforeIt) {
    // Two chunks of one-sector files, which the finishing cannot keep up with; the store
    // goes away before the third chunk, whose first file cannot be created.
    scanRig rig;
    cardImage image(1000);
    for (std::size_t sector = 0; sector < 200; ++sector) image.put(sector, kMov);
    image.put(250, kJpg);
    // Each of the 200 files is delayed, so many are still queued when the store disappears. They
    // were created before that and must all be listed.
    slowDown(rig, 200);
    rig.sink.onProgress = [&rig](const ScanProgress& progress) {
        if (progress.sectorsScanned == 200) fs::remove_all(rig.store());
    };

    const ScanOutcome outcome = rig.scan({kJpg, kMov}, image);

    EXPECT_EQ(outcome.end, ScanEnd::storeFailure);
    ASSERT_EQ(rig.sink.records.size(), 200u);
    for (std::size_t i = 0; i < 200; ++i) EXPECT_EQ(rig.sink.records[i].number, static_cast<int>(i + 1));
    ASSERT_EQ(rig.sink.failures.size(), 1u);
    EXPECT_EQ(rig.sink.failures[0].filename, "File0201.JPG");
    EXPECT_EQ(rig.sink.failures[0].filesKept, 200);
    // The failure must wait until the queue is drained, so that whoever receives it already has
    // the full list.
    EXPECT_EQ(rig.sink.recordsAtFailure, 200u);  // told after the last record
    EXPECT_EQ(outcome.filesFound, 200);
    rig.expectClosedOnce();
}

TEST(CarvingLoop, ADeviceThatGrowsIsReadOnlyToItsSizeAtTheStart) {
    scanRig rig;
    cardImage image(1000);
    image.put(0, kJpg).put(800, kJpg);
    rig.load(image);
    // Grows by half after the first chunk.
    rig.sink.onProgress = [&rig](const ScanProgress& progress) {
        // The file grows while it is being read. The last file must still end at sector 999 and
        // hold 200 sectors, not run on into the added part.
        if (progress.sectorsScanned == 100) fs::resize_file(rig.dir / "card.img", 1500 * 512);
    };
    rig.flags.action = true;
    const ScanOutcome outcome = rig.run({kJpg}, rig.store());
    EXPECT_EQ(outcome.end, ScanEnd::deviceEnd);
    EXPECT_EQ(outcome.sectorsScanned, 1000);
    ASSERT_EQ(rig.sink.records.size(), 2u);
    EXPECT_EQ(rig.sink.records[1].sizeBytes, 200u * 512);
}

// A tmpfs of 64 KiB of its own for one test, unmounted at the end.
struct smallTmpfs {
    smallTmpfs() {
        fs::create_directories(dir);
        // 64 KiB are 128 sectors of 512 bytes. Mounting fails without the needed rights, and the
        // tests then skip themselves.
        mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") == 0;
    }
    ~smallTmpfs() {
        // Detaching works even while a file in it is still open. This runs before the members are
        // destroyed, so the mount is gone before the scratch folder that holds it.
        if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
    }
    scratchDir scratch;
    // Made from scratch, which therefore has to be declared first.
    const fs::path dir = scratch / "mount";
    bool mounted = false;
};

TEST(CarvingLoop, AFullStoreStopsCarvingAndKeepsWhatWasCarved) {
    smallTmpfs small;
    if (!small.mounted) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    scanRig rig;
    cardImage image(1000);
    // The JPG takes 50 KiB of the 64 KiB, so it fits; the MOV of 400 KiB starts in what is left
    // and cannot be finished.
    image.put(0, kJpg).put(100, kMov).put(900, kJpg);
    rig.load(image);
    rig.flags.action = true;
    CarvingStore store(tempStorePath(small.dir));
    store.reserve = StoreReserve{0, 0};  // up to the last byte: the file system itself says when it is full
    carvingLoop loop({kJpg, kMov}, rig.flags, rig.sink, rig.procs, rig.diagnostics, store, rig.reader);

    const ScanOutcome outcome = loop.searchWait(ScanArgument{rig.fd}, rig.task);

    EXPECT_EQ(outcome.end, ScanEnd::storeFailure);
    ASSERT_EQ(rig.sink.failures.size(), 1u);
    EXPECT_EQ(rig.sink.failures[0].filename, "File0002.MOV");
    EXPECT_EQ(rig.sink.failures[0].reason, std::strerror(ENOSPC));
    EXPECT_EQ(rig.sink.failures[0].filesKept, 1);
    ASSERT_EQ(rig.sink.records.size(), 2u);  // the partial file is listed
    EXPECT_EQ(readFile(store.path / "File0001.JPG"), image.sectors(0, 100));
    const std::string partial = readFile(store.path / "File0002.MOV");
    EXPECT_GT(partial.size(), 0u);
    EXPECT_LT(partial.size(), 800u * 512);
    // How much fits depends on the file system, so the test asks only that the partial file is an
    // unbroken beginning of the MOV.
    EXPECT_TRUE(partial == image.sectors(100, 800).substr(0, partial.size()));
    EXPECT_EQ(rig.sink.records[1].sizeBytes, partial.size());
    EXPECT_FALSE(fs::exists(store.path / "File0003.JPG"));  // carving stopped
    rig.expectClosedOnce();
}

TEST(CarvingLoop, AFailedWriteRemovesTheFilesCreatedBehindItAndListsThoseBeforeIt) {
    // The MOV does not fit; the small files behind it are created before the writer meets the
    // full store, and go again. Two writers fall back to one on a store this small.
    for (const int writers : {1, 2}) {
        SCOPED_TRACE(writers);
        smallTmpfs small;
        if (!small.mounted) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
        scanRig rig;
        rig.writers = writers;
        cardImage image(1000);
        image.put(0, kJpg).put(100, kMov);
        // Thirty small files from sector 400 on, after the MOV that does not fit. The scan runs
        // ahead of the writer, so some of them may already exist when the write fails.
        for (std::size_t sector = 400; sector < 1000; sector += 20) image.put(sector, kJpg);
        rig.load(image);
        rig.flags.action = true;
        CarvingStore store(tempStorePath(small.dir));
        store.reserve = StoreReserve{0, 0};

        const ScanOutcome outcome = rig.run({kJpg, kMov}, store);

        EXPECT_EQ(outcome.end, ScanEnd::storeFailure);
        ASSERT_EQ(rig.sink.failures.size(), 1u);
        EXPECT_EQ(rig.sink.failures[0].filename, "File0002.MOV");
        EXPECT_EQ(rig.sink.failures[0].reason, std::strerror(ENOSPC));
        // Two files are listed, but only the complete one counts as kept; the MOV is the partial
        // one named in the failure.
        EXPECT_EQ(rig.sink.failures[0].filesKept, 1);
        EXPECT_EQ(rig.sink.failures[0].sectorsScanned, 400);  // its bytes were queued when the next header came
        ASSERT_EQ(rig.sink.records.size(), 2u);
        EXPECT_EQ(readFile(store.path / "File0001.JPG"), image.sectors(0, 100));
        // Listed here by hand because the rig's storeNames looks into its own folder, not into the
        // small store.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(store.path)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"File0001.JPG", "File0002.MOV"}));
        rig.expectClosedOnce();
    }
}

TEST(CarvingLoop, TwoWritersCarveTheSameFilesAsOne) {
    // Files of many sizes, from one sector to well over a group of the ring, so that the two
    // writers overtake each other; on a store with room, files go to them in turn.
    cardImage image(6000);
    std::vector<std::size_t> starts;
    // The start moves on by the old size before the next size is worked out. Sizes run 1, 8, 57,
    // 400, 201, 108, 757 and so on, between 1 and 1300 sectors, so short files follow long ones in
    // a fixed, repeatable order.
    for (std::size_t sector = 0, size = 1; sector < 6000; sector += size, size = size * 7 % 1300 + 1) {
        starts.push_back(sector);
        // Types alternate, beginning with JPG, because the start has already been added when the
        // count is tested.
        image.put(sector, starts.size() % 2 ? kJpg : kMov);
    }
    std::vector<std::vector<FoundFileRecord>> listed;
    std::vector<std::vector<std::string>> contents;
    for (const int writers : {1, 2}) {
        scanRig rig;
        rig.writers = writers;
        const ScanOutcome outcome = rig.scan({kJpg, kMov}, image);
        EXPECT_EQ(outcome.end, ScanEnd::deviceEnd);
        EXPECT_TRUE(rig.sink.failures.empty());
        // Copied out because the rig and its store last only for this round.
        listed.push_back(rig.sink.records);
        contents.emplace_back();
        for (const FoundFileRecord& record : rig.sink.records)
            contents.back().push_back(readFile(rig.store() / record.filename));
        rig.expectClosedOnce();
    }
    ASSERT_EQ(listed[0].size(), starts.size());
    ASSERT_EQ(listed[1].size(), starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        EXPECT_EQ(listed[1][i].filename, listed[0][i].filename);
        EXPECT_EQ(listed[1][i].number, static_cast<int>(i + 1));
        EXPECT_EQ(listed[1][i].sizeBytes, listed[0][i].sizeBytes);
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : 6000;
        // The run with one writer is checked against the image and the run with two against the
        // first, so a mismatch shows whether the carving or the second writer is at fault.
        EXPECT_TRUE(contents[0][i] == image.sectors(starts[i], end - starts[i])) << listed[0][i].filename;
        EXPECT_TRUE(contents[1][i] == contents[0][i]) << listed[1][i].filename;
    }
}

// In a child process whose files may not grow past 150 sectors: the second carved file
// is cut there, and carving goes on. The device image is written before the limit is set.
// The child removes its own folder: it ends without running any destructor.
void scanWithAFileSizeLimit(scanRig& rig, const cardImage& image) {
    // Going past the limit would normally kill the process with this signal. Ignored, it leaves
    // the write to fail with an error that the loop can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{150 * 512, 150 * 512};
    setrlimit(RLIMIT_FSIZE, &limit);
    rig.flags.action = true;
    const ScanOutcome outcome = rig.run({kJpg, kMov}, rig.store());
    std::string faults;
    // Faults are gathered as text because GoogleTest assertions that fail in the child would not
    // be reported by the parent.
    auto check = [&faults](bool ok, const char* what) {
        if (!ok) faults += std::string(what) + "; ";
    };
    check(outcome.end == ScanEnd::deviceEnd, "the scan does not end at the device's end");
    check(rig.sink.failures.empty(), "told as a failure");
    check(rig.sink.records.size() == 3, "not three files listed");
    // Guards the indexing below; a wrong count has already been noted as a fault.
    if (rig.sink.records.size() == 3) {
        check(rig.sink.records[1].ending == FileEnding::fileSystemLimit, "the cut file's ending is not the limit");
        check(rig.sink.records[1].sizeBytes == 150 * 512, "the cut file's size is wrong");
        check(rig.sink.records[2].ending == FileEnding::deviceEnd, "the last file's ending is wrong");
    }
    check(readFile(rig.store() / "File0001.JPG") == image.sectors(0, 100), "the first file is damaged");
    // The MOV runs from sector 100 to 899 on the card, but only its first 150 sectors fit under
    // the limit. The other two files have 100 sectors each and stay whole.
    check(readFile(rig.store() / "File0002.MOV") == image.sectors(100, 150), "the cut file lost what was carved");
    check(readFile(rig.store() / "File0003.JPG") == image.to(900), "carving did not go on");
    check(fcntl(rig.fd, F_GETFD) == -1, "the device is open");
    // Printed to standard error, where the parent expects nothing: any text there fails the test
    // and appears in its message.
    std::fprintf(stderr, "%s", faults.c_str());
    std::error_code ignored;
    fs::remove_all(rig.dir.path(), ignored);
    std::_Exit(faults.empty() ? 0 : 1);
}

TEST(CarvingLoop, AFileSizeLimitCutsTheFileAndCarvingGoesOn) {
    // In this style the child starts the test program anew and runs this test up to the
    // EXPECT_EXIT, instead of forking a process that may already have threads. The child therefore
    // has its own rig, image and folder.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    scanRig rig;
    cardImage image(1000);
    image.put(0, kJpg).put(100, kMov).put(900, kJpg);
    rig.load(image);
    EXPECT_EXIT(scanWithAFileSizeLimit(rig, image), testing::ExitedWithCode(0), "^$");
}

}  // namespace
