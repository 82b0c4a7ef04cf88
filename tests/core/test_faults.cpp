// What real cards and real machines do to a scan and a transfer: unreadable chunks, a
// card pulled out or shrinking while it is read, a store that fills up, a destination
// that cannot be written, a device that is truly read-only, and a temporary store that
// someone else has prepared. The tests run as root, so the faults are made real (mounts,
// loop devices, ownership) rather than by permissions.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "file_bytes.h"
#include "mounted_tmpfs.h"

#include "platform/process.h"
#include "printers.h"
#include "recording_diagnostics.h"
#include "results/transfer.h"
#include "scan/carving_loop.h"
#include "scratch_dir.h"
#include "support/format_records.h"

namespace fs = std::filesystem;
using namespace testSupport;

namespace {

constexpr std::uint32_t kSector = 512;

const FormatRecord kJpg = formatWithHeader("JPG", headerOf("\xFF\xD8\xFF"));
const FormatRecord kMov = formatWithHeader("MOV", headerOf(std::string("\0\0\0\x14"
                                                                       "ftypqt",
                                                                       10)));

// Sector contents that tell every sector apart and never start with a header.
std::string cardBytes(std::size_t sectors, const std::map<std::size_t, const FormatRecord*>& headers) {
    std::string bytes(sectors * kSector, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(1 + (i / kSector * 7 + i) % 200);
    for (const auto& [sector, type] : headers) {
        for (std::size_t k = 0; k < kHeaderLength; ++k)
            if (type->header[k] != kHeaderWildcard) bytes[sector * kSector + k] = static_cast<char>(type->header[k]);
    }
    return bytes;
}

std::string sectorsOf(const std::string& card, std::size_t first, std::size_t count) {
    return card.substr(first * kSector, count * kSector);
}

// 64-bit FNV-1a over the whole file: any change of the device's bytes changes it.
std::uint64_t fingerprint(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::uint64_t hash = 0xcbf29ce484222325ull;
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            hash ^= static_cast<unsigned char>(chunk[i]);
            hash *= 0x100000001b3ull;
        }
    }
    return hash;
}

// The device as the system gives it, with the faults of a failing card on request. It also
// notes how every descriptor it is handed was opened.
class faultyDevice : public DeviceReader {
public:
    DeviceGeometry geometry(int fd) override { return deviceGeometry(fd); }
    ssize_t read(int fd, void* buffer, std::size_t bytes) override {
        accessModes.push_back(fcntl(fd, F_GETFL) & O_ACCMODE);
        const off_t at = lseek(fd, 0, SEEK_CUR);
        if (failingChunks.count(at / (kSectorsPerChunk * kSector)) != 0 || (goneFrom && at >= *goneFrom)) {
            errno = goneFrom && at >= *goneFrom ? goneErrno : EIO;
            return -1;
        }
        return ::read(fd, buffer, bytes);
    }
    ssize_t readAt(int fd, void* buffer, std::size_t bytes, std::int64_t offset) override {
        accessModes.push_back(fcntl(fd, F_GETFL) & O_ACCMODE);
        if (failingChunks.count(offset / (kSectorsPerChunk * kSector)) != 0 || (goneFrom && offset >= *goneFrom)) {
            errno = goneFrom && offset >= *goneFrom ? goneErrno : EIO;
            return -1;
        }
        return ::pread(fd, buffer, bytes, offset);
    }
    std::int64_t skip(int fd, std::int64_t bytes) override { return lseek(fd, bytes, SEEK_CUR); }

    std::set<off_t> failingChunks;  // chunk numbers whose every sector fails
    std::optional<off_t> goneFrom;  // every read from this byte offset on fails
    int goneErrno = ENODEV;         // with this error
    std::vector<int> accessModes;   // O_RDONLY, O_WRONLY or O_RDWR, one per read
};

class recordingSink : public ScanSink {
public:
    void progressChanged(const ScanProgress& progress) override {
        if (onProgress) onProgress(progress);
    }
    void fileFound(const FoundFileRecord& record) override { records.push_back(record); }
    void carvingFailed(const CarvingFailure& failure) override { failures.push_back(failure); }

    std::vector<FoundFileRecord> records;
    std::vector<CarvingFailure> failures;
    std::function<void(const ScanProgress&)> onProgress;
};

// One scan of a device node or image through the device layer, as the scan job runs it.
struct scanRun {
    ScanOutcome scan(const fs::path& device, const FormatList& types, const CarvingStore& storePath) {
        fd = procs.driveOpen(device.string());
        EXPECT_GE(fd, 0) << device;
        flags.action = true;
        carvingLoop loop(types, flags, sink, procs, diagnostics, storePath, reader);
        return loop.searchWait(ScanArgument{fd}, task);
    }
    std::vector<std::string> listed() const {
        std::vector<std::string> names;
        for (const FoundFileRecord& record : sink.records) names.push_back(record.filename);
        return names;
    }

    recordingDiagnostics diagnostics;
    diskProcs procs{diagnostics};
    ScanFlags flags;
    TaskHandle task;
    recordingSink sink;
    faultyDevice reader;
    int fd = -1;
};

// A folder bound onto itself read-only, for one test.
class readOnlyBindMount {
public:
    explicit readOnlyBindMount(const fs::path& folder) : folder(folder) {
        bound = ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0;
        readOnly = bound && ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    ~readOnlyBindMount() {
        if (bound) ::umount2(folder.c_str(), MNT_DETACH);
    }
    const fs::path folder;
    bool bound = false;
    bool readOnly = false;
};

// A read-only loop device over an image; empty when the machine gives none.
class readOnlyLoopDevice {
public:
    explicit readOnlyLoopDevice(const fs::path& image) {
        const platform::ProcessOutput run = platform::runProgram({"losetup", "-r", "-f", "--show", image.string()});
        if (run.succeeded()) node = run.output.substr(0, run.output.find('\n'));
    }
    ~readOnlyLoopDevice() {
        if (!node.empty()) platform::runProgram({"losetup", "-d", node});
    }
    std::string node;
};

// ---------------------------------------------------------------------------------------
// The device

TEST(Faults, AnUnreadableChunkCostsItsSectorsAndTheFilesKeepTheirLayout) {
    // Ten chunks; files start at sectors 0 and 500. Every sector of one chunk fails.
    const std::string card = cardBytes(1000, {{0, &kJpg}, {500, &kMov}});
    const std::string gap(100 * kSector, '\0');
    struct Case {
        const char* where;
        off_t chunk;
        std::vector<std::pair<std::string, std::string>> carved;
    } cases[] = {
        // The first header sector is lost: nothing is carved until the next header.
        {"first chunk", 0, {{"File0001.MOV", sectorsOf(card, 500, 500)}}},
        // The second header sector is lost: the first file runs on over the zero-filled gap.
        {"middle chunk", 5, {{"File0001.JPG", sectorsOf(card, 0, 500) + gap + sectorsOf(card, 600, 400)}}},
        {"last chunk",
         9,
         {{"File0001.JPG", sectorsOf(card, 0, 500)}, {"File0002.MOV", sectorsOf(card, 500, 400) + gap}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        scratchDir dir;
        writeFile(dir / "card.img", card);
        scanRun run;
        run.reader.failingChunks = {c.chunk};

        const ScanOutcome outcome = run.scan(dir / "card.img", {kJpg, kMov}, tempStorePath(dir.path()));

        EXPECT_EQ(outcome.end, ScanEnd::deviceEnd);
        EXPECT_EQ(outcome.badSectors + outcome.notReadSectors, 100);
        EXPECT_EQ(outcome.sectorsScanned, 1000);
        std::vector<std::string> names;
        for (const auto& [name, content] : c.carved) {
            names.push_back(name);
            EXPECT_TRUE(readFile(tempStorePath(dir.path()) / name) == content) << name;
        }
        EXPECT_EQ(run.listed(), names);
        EXPECT_EQ(namesIn(tempStorePath(dir.path())), names);
        EXPECT_EQ(run.sink.records.back().unreadableSectors, c.chunk == 0 ? 0u : 100u);
        EXPECT_EQ(fcntl(run.fd, F_GETFD), -1);  // closed
    }
}

TEST(Faults, ACardThatGoesAwayMidScanKeepsWhatWasReadBeforeIt) {
    const std::string card = cardBytes(1000, {{0, &kJpg}, {200, &kJpg}});
    const std::string zeros(600 * kSector, '\0');
    struct Case {
        const char* what;
        std::function<void(scanRun&, const fs::path&)> arrange;
        double sectorsScanned;
        int lostSectors;       // bad and not read
        std::string lastFile;  // File0002, which starts at sector 200
        FileEnding lastEnding;
        ScanEnd end;
    } cases[] = {
        // Pulled out: every read from sector 400 on fails with ENODEV; the scan ends there.
        {"pulled out", [](scanRun& run, const fs::path&) { run.reader.goneFrom = 400 * kSector; }, 400, 0,
         sectorsOf(card, 200, 200), FileEnding::deviceLost, ScanEnd::deviceLost},
        // Unreadable from sector 400 on (EIO): the rest is a bad area, zero-filled to the end.
        {"unreadable to the end",
         [](scanRun& run, const fs::path&) {
             run.reader.goneFrom = 400 * kSector;
             run.reader.goneErrno = EIO;
         },
         1000, 600, sectorsOf(card, 200, 200) + zeros, FileEnding::deviceEnd, ScanEnd::deviceEnd},
        // Shrinks while read: the image is cut to 450 sectors after the third chunk.
        {"shrinks",
         [](scanRun& run, const fs::path& image) {
             run.sink.onProgress = [image](const ScanProgress& progress) {
                 if (progress.sectorsScanned == 300) fs::resize_file(image, 450 * kSector);
             };
         },
         450, 0, sectorsOf(card, 200, 250), FileEnding::deviceEnd, ScanEnd::sourceEnded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scratchDir dir;
        writeFile(dir / "card.img", card);
        scanRun run;
        c.arrange(run, dir / "card.img");

        const ScanOutcome outcome = run.scan(dir / "card.img", {kJpg}, tempStorePath(dir.path()));

        EXPECT_EQ(outcome.end, c.end);
        EXPECT_EQ(outcome.sectorsScanned, c.sectorsScanned);
        EXPECT_EQ(outcome.badSectors + outcome.notReadSectors, c.lostSectors);
        EXPECT_TRUE(run.sink.failures.empty());
        EXPECT_EQ(run.listed(), (std::vector<std::string>{"File0001.JPG", "File0002.JPG"}));
        EXPECT_TRUE(readFile(tempStorePath(dir.path()) / "File0001.JPG") == sectorsOf(card, 0, 200));
        EXPECT_TRUE(readFile(tempStorePath(dir.path()) / "File0002.JPG") == c.lastFile);
        EXPECT_EQ(run.sink.records.back().ending, c.lastEnding);
        EXPECT_EQ(fcntl(run.fd, F_GETFD), -1);
    }
}

TEST(Faults, AReadOnlyLoopDeviceIsMeasuredAndScannedLikeItsImage) {
    scratchDir dir;
    const std::string card = cardBytes(1050, {{10, &kJpg}, {700, &kMov}});
    writeFile(dir / "card.img", card);
    readOnlyLoopDevice loop(dir / "card.img");
    if (loop.node.empty()) GTEST_SKIP() << "no loop device can be set up here";
    const int probe = open(loop.node.c_str(), O_RDONLY | O_CLOEXEC);
    int readOnly = 0;
    ASSERT_EQ(ioctl(probe, BLKROGET, &readOnly), 0);
    close(probe);
    ASSERT_EQ(readOnly, 1);

    scanRun run;
    const std::optional<StorageInfo> size = run.procs.getStorageSize(loop.node);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->blockCount, 1050u);
    const ScanOutcome outcome = run.scan(loop.node, {kJpg, kMov}, tempStorePath(dir.path()));

    EXPECT_EQ(outcome.end, ScanEnd::deviceEnd);
    EXPECT_EQ(outcome.sectorsScanned, 1050);
    EXPECT_EQ(outcome.badSectors, 0);
    EXPECT_EQ(run.listed(), (std::vector<std::string>{"File0001.JPG", "File0002.MOV"}));
    EXPECT_TRUE(readFile(tempStorePath(dir.path()) / "File0001.JPG") == sectorsOf(card, 10, 690));
    EXPECT_TRUE(readFile(tempStorePath(dir.path()) / "File0002.MOV") == sectorsOf(card, 700, 350));
}

// Real pictures on a card image: every sector of the image, before and after a scan and
// the transfer of everything found, and how the device's descriptor was opened.
TEST(Faults, AScanAndATransferNeverWriteTheDevice) {
    scratchDir dir;
    std::string card(64 * kSector, '\x11');
    for (const char* name : {"ia-Canon_40D.jpg", "ia-Kodak_CX7530.jpg", "ia-xmp-no_exif.jpg"}) {
        std::string picture = readFile(fs::path(KELVARION_FIXTURES_DIR) / "jpg" / name);
        picture.resize((picture.size() + kSector - 1) / kSector * kSector, '\0');
        card += picture;
    }
    card.append(100 * kSector, '\x22');
    writeFile(dir / "card.img", card);
    chmod((dir / "card.img").c_str(), 0644);
    const std::uint64_t before = fingerprint(dir / "card.img");
    struct stat statusBefore {};
    ASSERT_EQ(stat((dir / "card.img").c_str(), &statusBefore), 0);

    // The store on another file system than the destination, as /var/tmp and a USB disk are.
    scratchDir destination;
    const fs::path storeParent = fs::path("/dev/shm") / ("kelvarion-faults-" + std::to_string(getpid()));
    fs::create_directories(storeParent);
    scanRun run;
    const ScanOutcome outcome = run.scan(dir / "card.img", {kJpg}, tempStorePath(storeParent));
    foundFileList list;
    for (const FoundFileRecord& record : run.sink.records) list.append(record);
    const TransferOutcome moved =
        transferChosenFiles(list, tempStorePath(storeParent), heldFolder(destination.path()).fd(), {});
    fs::remove_all(storeParent);

    EXPECT_EQ(outcome.end, ScanEnd::deviceEnd);
    ASSERT_EQ(run.sink.records.size(), 3u);
    EXPECT_EQ(run.sink.records[0].property.rfind("Shoot Time: ", 0), 0u) << run.sink.records[0].property;
    EXPECT_EQ(moved.moved.size(), 3u);
    EXPECT_TRUE(moved.failed.empty());
    ASSERT_FALSE(run.reader.accessModes.empty());
    for (int mode : run.reader.accessModes) EXPECT_EQ(mode, O_RDONLY);
    EXPECT_EQ(fingerprint(dir / "card.img"), before);
    struct stat statusAfter {};
    ASSERT_EQ(stat((dir / "card.img").c_str(), &statusAfter), 0);
    EXPECT_EQ(statusAfter.st_size, statusBefore.st_size);
    EXPECT_EQ(statusAfter.st_mtim.tv_sec, statusBefore.st_mtim.tv_sec);
    EXPECT_EQ(statusAfter.st_mtim.tv_nsec, statusBefore.st_mtim.tv_nsec);
}

// ---------------------------------------------------------------------------------------
// The temporary store

TEST(Faults, AFullStoreStopsTheScanAndKeepsTheFilesBeforeIt) {
    // 256 KiB of room: three files of 50 KiB fit, the fourth (850 KiB) does not.
    mountedTmpfs small("size=256k,mode=0755");
    if (!small.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
    scratchDir dir;
    const std::string card = cardBytes(2000, {{0, &kMov}, {100, &kMov}, {200, &kMov}, {300, &kMov}, {1900, &kMov}});
    writeFile(dir / "card.img", card);
    scanRun run;

    CarvingStore upToTheLastByte(tempStorePath(small.dir));
    upToTheLastByte.reserve = StoreReserve{0, 0};  // the tmpfs itself says when it is full
    const ScanOutcome outcome = run.scan(dir / "card.img", {kMov}, upToTheLastByte);

    EXPECT_EQ(outcome.end, ScanEnd::storeFailure);
    ASSERT_EQ(run.sink.failures.size(), 1u);
    const CarvingFailure& failure = run.sink.failures[0];
    EXPECT_EQ(failure.reason, std::strerror(ENOSPC));
    EXPECT_EQ(failure.filename, "File0004.MOV");
    EXPECT_EQ(failure.filesKept, 3);
    EXPECT_LT(failure.sectorsScanned, 1900);
    const fs::path store = tempStorePath(small.dir);
    for (int i = 0; i < 3; ++i) {
        const std::string name = "File000" + std::to_string(i + 1) + ".MOV";
        EXPECT_TRUE(readFile(store / name) == sectorsOf(card, 100 * i, 100)) << name;
    }
    // The file that filled the store is listed and holds the sectors it got, unchanged.
    const std::string partial = readFile(store / "File0004.MOV");
    EXPECT_GT(partial.size(), 0u);
    EXPECT_TRUE(partial == sectorsOf(card, 300, 1600).substr(0, partial.size()));
    EXPECT_EQ(run.listed(), (std::vector<std::string>{"File0001.MOV", "File0002.MOV", "File0003.MOV", "File0004.MOV"}));
    EXPECT_EQ(namesIn(store), run.listed());
    EXPECT_FALSE(run.flags.action);
    EXPECT_EQ(fcntl(run.fd, F_GETFD), -1);
}

TEST(Faults, AStoreThatSomeoneElsePreparedIsNeverWrittenThrough) {
    const std::string card = cardBytes(300, {{0, &kJpg}});
    struct Case {
        const char* what;
        std::function<void(const fs::path& store, const fs::path& elsewhere)> arrange;
        ScanEnd end;
    } cases[] = {
        // A link in the store's place, to a folder the scan must not fill: the link goes,
        // the scan carves into a real folder of its own.
        {"a link",
         [](const fs::path& store, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, store); },
         ScanEnd::deviceEnd},
        // Another user's folder: left as it is, and the scan does not start.
        {"another user's folder",
         [](const fs::path& store, const fs::path&) {
             fs::create_directory(store);
             writeFile(store / "File0001.JPG", "theirs");
             ASSERT_EQ(chown(store.c_str(), 65534, 65534), 0);
         },
         ScanEnd::storeFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scratchDir dir;
        writeFile(dir / "card.img", card);
        const fs::path elsewhere = dir / "elsewhere";
        fs::create_directory(elsewhere);
        const fs::path store = tempStorePath(dir / "tmp");
        fs::create_directory(dir / "tmp");
        c.arrange(store, elsewhere);
        scanRun run;

        const ScanOutcome outcome = run.scan(dir / "card.img", {kJpg}, store);

        EXPECT_EQ(outcome.end, c.end);
        EXPECT_TRUE(fs::is_empty(elsewhere));
        EXPECT_FALSE(fs::is_symlink(store));
        if (c.end == ScanEnd::storeFailure) {
            ASSERT_EQ(run.sink.failures.size(), 1u);
            EXPECT_NE(run.sink.failures[0].reason.find(store.string()), std::string::npos);
            EXPECT_TRUE(run.reader.accessModes.empty());  // nothing was read
            EXPECT_EQ(readFile(store / "File0001.JPG"), "theirs");
            EXPECT_EQ(namesIn(store), std::vector<std::string>{"File0001.JPG"});
        } else {
            EXPECT_TRUE(readFile(store / "File0001.JPG") == card);
        }
        EXPECT_EQ(fcntl(run.fd, F_GETFD), -1);
    }
}

// ---------------------------------------------------------------------------------------
// The transfer

TEST(Faults, AnUnwritableDestinationKeepsEveryFileInTheStore) {
    scratchDir store, folders;
    foundFileList list;
    for (int i = 1; i <= 3; ++i) {
        const std::string name = "File000" + std::to_string(i) + ".JPG";
        writeFile(store / name, "carved " + name);
        list.append({i, name, "1 kB", "", "JPG", 1});
    }
    // A read-only tmpfs (another file system: the copy path), and a read-only bind mount of
    // a folder beside the store (the same disk: the rename path).
    mountedTmpfs tmpfs("size=1m");
    const fs::path boundFolder = folders / "bound";
    fs::create_directories(boundFolder);
    const readOnlyBindMount bound(boundFolder);
    if (!tmpfs.mounted || !tmpfs.makeReadOnly() || !bound.readOnly)
        GTEST_SKIP() << "cannot mount read-only file systems here";
    for (const fs::path& destination : {tmpfs.dir, boundFolder}) {
        SCOPED_TRACE(destination.string());
        std::size_t lastHandled = 0;
        const TransferOutcome outcome =
            transferChosenFiles(list, store.path(), heldFolder(destination).fd(), {},
                                [&](std::size_t handled, std::size_t) { lastHandled = handled; });

        EXPECT_EQ(outcome.chosen, 3u);
        EXPECT_EQ(lastHandled, 3u);
        EXPECT_TRUE(outcome.moved.empty());
        ASSERT_EQ(outcome.failed.size(), 3u);
        for (const TransferFailure& failure : outcome.failed)
            EXPECT_EQ(failure.reason, std::strerror(EROFS)) << failure.filename;
        EXPECT_TRUE(namesIn(destination).empty());
        for (int i = 1; i <= 3; ++i) {
            const std::string name = "File000" + std::to_string(i) + ".JPG";
            EXPECT_EQ(readFile(store / name), "carved " + name);
        }
    }
}

}  // namespace
