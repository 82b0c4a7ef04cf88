// What comes before and beside a scan in the window: the free-space warnings before it
// starts, and the mailbox that hands the scan's reports over to the main thread.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "mounted_tmpfs.h"
#include "platform/localized.h"
#include "printers.h"
#include "scan/scan_mailbox.h"
#include "scratch_dir.h"
#include "store/free_space.h"
#include "store/store_room.h"

namespace fs = std::filesystem;

namespace {

// No string table: every text is its key.
void useKeysAsTexts() { platform::loadStringTable("/nonexistent/Localizable.strings"); }

std::string tempSpaceWarning(const fs::path& store) {
    return platform::localized("no_enough_tempspace") + " " + store.parent_path().string();
}

}  // namespace

TEST(FreeSpace, MeasuresTheFileSystemOfAPath) {
    scratchDir dir;
    const auto room = storeRoomOf(dir.path());
    ASSERT_TRUE(room);
    EXPECT_EQ(freeMebibytes(dir.path()), static_cast<std::int64_t>(room->availableBytes >> 20));
    EXPECT_EQ(freeMebibytes(dir / "missing"), 0);
    EXPECT_NE(deviceOf(dir.path()), dev_t{0});
    EXPECT_EQ(deviceOf(dir.path()), deviceOf(dir / "."));
    EXPECT_EQ(deviceOf(dir / "missing"), dev_t{0});
}

TEST(FreeSpace, ADestinationSmallerThanTheDriveIsWarnedAbout) {
    useKeysAsTexts();
    // A file system of its own: on a shared one, other tests running beside this one change
    // the free room between its measurement and the checks.
    mountedTmpfs dir("size=100m,mode=0700");
    if (!dir.mounted) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const fs::path store = dir.dir / "Kelvarion.store";  // its folder is the destination's file system
    const std::int64_t free = freeMebibytes(dir.dir);
    ASSERT_GT(free, 64) << "the temporary folder is nearly full";
    EXPECT_EQ(freeSpaceWarnings(dir.dir, store, 1), std::vector<std::string>{});
    EXPECT_EQ(freeSpaceWarnings(dir.dir, store, free - 1), std::vector<std::string>{});
    EXPECT_EQ(freeSpaceWarnings(dir.dir, store, free + 1), std::vector<std::string>{"no_enough_diskspace"});
}

TEST(FreeSpace, AStoreOnAnotherFileSystemIsWarnedAboutByItsOwnRoom) {
    useKeysAsTexts();
    scratchDir destination;
    mountedTmpfs tmp("size=100m,mode=0700");
    if (!tmp.mounted) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const fs::path store = tmp.dir / "Kelvarion.store";
    const std::int64_t storeFree = freeMebibytes(tmp.dir);
    ASSERT_GT(storeFree, 64);
    if (freeMebibytes(destination.path()) <= storeFree + 1) GTEST_SKIP() << "the temporary folder has too little room";
    EXPECT_EQ(freeSpaceWarnings(destination.path(), store, storeFree), std::vector<std::string>{});
    EXPECT_EQ(freeSpaceWarnings(destination.path(), store, storeFree + 1),
              std::vector<std::string>{tempSpaceWarning(store)});
}

TEST(FreeSpace, AStoreBelowItsReserveIsWarnedAboutWhateverTheDrive) {
    useKeysAsTexts();
    mountedTmpfs tmp("size=1m,mode=0700");
    if (!tmp.mounted) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    // The same file system as the destination: only the reserve speaks.
    const fs::path store = tmp.dir / "Kelvarion.store";
    EXPECT_EQ(freeSpaceWarnings(tmp.dir, store, 0), std::vector<std::string>{tempSpaceWarning(store)});
    EXPECT_EQ(freeSpaceWarnings(tmp.dir, store, 100),
              (std::vector<std::string>{"no_enough_diskspace", tempSpaceWarning(store)}));
}

TEST(ScanMailbox, HandsOverEveryRecordInOrderAndTheLatestProgress) {
    scanMailbox mailbox;
    EXPECT_FALSE(mailbox.take().progress);

    // fileFound comes from the finishing thread while the scan thread reports progress.
    constexpr int kFiles = 2000;
    std::thread finishing([&] {
        for (int i = 1; i <= kFiles; ++i) {
            FoundFileRecord record;
            record.number = i;
            mailbox.fileFound(record);
        }
    });
    mailbox.scanStarted(4096);
    for (int i = 1; i <= kFiles; ++i) mailbox.progressChanged(ScanProgress{double(i), 4096, 0, 0});
    std::vector<FoundFileRecord> records;
    scanMailbox::Contents first = mailbox.take();
    records = first.records;
    finishing.join();
    scanMailbox::Contents rest = mailbox.take();
    records.insert(records.end(), rest.records.begin(), rest.records.end());

    ASSERT_EQ(records.size(), std::size_t{kFiles});
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(records[i].number, i + 1);
    ASSERT_TRUE(first.progressMaximum);
    EXPECT_EQ(*first.progressMaximum, 4096);
    ASSERT_TRUE(first.progress);
    EXPECT_EQ(first.progress->sectorsScanned, kFiles);  // only the latest
    EXPECT_FALSE(rest.progressMaximum);                 // taken once

    mailbox.carvingFailed(CarvingFailure{"No space left on device", "File0003.JPG", 300, 2});
    const scanMailbox::Contents failed = mailbox.take();
    ASSERT_TRUE(failed.failure);
    EXPECT_EQ(failed.failure->filename, "File0003.JPG");
    EXPECT_FALSE(mailbox.take().failure);
}
