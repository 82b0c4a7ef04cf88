/*
 * Checks how recovered files are moved from the store into a folder the user chose, without ever
 * replacing a file that is there. The first group moves single files under different conditions:
 * one file system, two file systems, a full destination, and an exFAT stick that can fail
 * part-way. The second group hands a whole list to the transfer and compares its account of moved,
 * missing and failed files with what is on disk. The fixtures set up small volumes and undo them
 * in their destructors; a test skips where its volume cannot be had.
 */
#include <gtest/gtest.h>

#include "failing_card.h"
#include "file_bytes.h"
#include "loop_device.h"
#include "scratch_dir.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_owner.h"
#include "platform/held_folder.h"
#include "platform/process.h"
#include "results/transfer.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder below parent, removed with everything in it at the end.
class ScratchDir {
public:
    // The mkdtemp call replaces the six X in the pattern in place, so the string holds the real
    // name afterwards. On failure path stays empty, which callers test before using a parent such
    // as /dev/shm.
    explicit ScratchDir(const fs::path& parent = fs::temp_directory_path()) {
        std::string pattern = (parent / "kelvarion-transfer-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~ScratchDir() {
        // The overload with an error code keeps the destructor from throwing, and the check for an
        // empty path keeps it from removing anything when no folder was made.
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    fs::path path;
};

// A tmpfs of 64 KiB: a destination that fills up during a copy.
class SmallTmpfs {
public:
    // Mounting needs privileges, so a failure is not an error here: mounted stays false and the
    // test skips.
    SmallTmpfs() {
        if (::mount("tmpfs", dir.path.c_str(), "tmpfs", 0, "size=64k") == 0) mounted = true;
    }
    ~SmallTmpfs() {
        // The destructor's body runs before the members are destroyed, so the volume is unmounted
        // before dir removes the folder it was mounted on.
        if (mounted) ::umount(dir.path.c_str());
    }
    ScratchDir dir;
    bool mounted = false;
};

// An exFAT volume of 8 MiB on a loop device, mounted through FUSE the way a desktop mounts
// a stick: a file system that can neither rename without replacing nor make hard links.
// Unmounted and detached at the end whatever happened. skipReason says why it is missing.
class ExfatFuseVolume {
public:
    // Each step depends on the one before. The first that fails sets skipReason and returns with
    // mounted still false, so a test needs to look at mounted alone.
    ExfatFuseVolume() {
        if (::geteuid() != 0) {
            skipReason = "needs root for a loop device";
            return;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            skipReason = "needs /dev/fuse";
            return;
        }
        const fs::path image = dir.path / "exfat.img";
        fs::create_directory(mountPoint);
        std::ofstream(image, std::ios::binary).close();
        // Growing an empty file sets its size to 8 MiB without writing the bytes, so the image is
        // normally sparse.
        fs::resize_file(image, 8 * 1024 * 1024);
        if (!platform::runProgram({"mkfs.exfat", image.string()}).succeeded()) {
            skipReason = "needs mkfs.exfat (exfatprogs)";
            return;
        }
        loop = std::make_unique<loopDevice>(image);
        if (!loop->valid()) {
            skipReason = "cannot attach a loop device";
            return;
        }
        mounted = platform::runProgram({"mount.exfat-fuse", loop->path(), mountPoint.string()}).succeeded();
        if (!mounted) skipReason = "cannot mount exFAT through FUSE (exfat-fuse)";
    }
    ~ExfatFuseVolume() {
        // The lazy form detaches the mount even when it is busy or its process is dead. After this
        // body the members go in reverse order: the loop device first, then the folder with the
        // image.
        if (mounted) platform::runProgram({"umount", "-l", mountPoint.string()});
    }

    // Ends the file system's process, as a stick pulled out ends its file system: every call
    // on it fails from then on.
    bool killFileSystem() {
        // In /proc the arguments of a process are separated by zero bytes, so the wanted text is
        // built the same way. With the loop device and the mount point in it, it picks out the
        // process of this volume and not another exFAT mount.
        const std::string wanted = std::string("mount.exfat-fuse") + '\0' + loop->path() + '\0' + mountPoint.string();
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string cmdline = readFile(entry.path() / "cmdline");
            // The folder name is turned into a number only after a match. Entries such as self,
            // which would make stoi throw, show the test process and do not match.
            if (cmdline.rfind(wanted, 0) == 0) return ::kill(std::stoi(entry.path().filename().string()), SIGKILL) == 0;
        }
        return false;
    }
    // The stick as it is on its device, mounted anew after its file system died.
    bool remount() {
        // The dead mount still covers the folder and must be detached before the device can be
        // mounted there again.
        platform::runProgram({"umount", "-l", mountPoint.string()});
        mounted = platform::runProgram({"mount.exfat-fuse", loop->path(), mountPoint.string()}).succeeded();
        return mounted;
    }

    ScratchDir dir;
    // Built from dir, so it has to be declared after it: members are initialised in the order of
    // declaration.
    const fs::path mountPoint = dir.path / "stick";
    std::unique_ptr<loopDevice> loop;
    bool mounted = false;
    std::string skipReason;
};

// The same seed gives the same bytes on every run, so a failure can be repeated, and different
// seeds keep the files apart in comparisons.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

// Gives 0 when the path cannot be examined. Two paths with equal results lie on one file system,
// where a move needs no copy.
dev_t deviceOf(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_dev : 0;
}

// Follows links, and leaves every field at zero when the call fails, since the result of stat is
// not checked.
struct stat statOf(const fs::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status;
}

}  // namespace

TEST(MoveWithoutReplacing, SameFileSystemRenamesAndRefusesATakenName) {
    ScratchDir store, destination;
    const std::string carved = randomBytes(5000, 1);
    writeFile(store.path / "File0001.JPG", carved);
    writeFile(store.path / "File0002.JPG", "carved two");
    writeFile(destination.path / "File0002.JPG", "the user's own file");

    std::string error;
    // The held folder is a temporary that lives until the end of the whole statement, so its
    // descriptor stays open during the move and is closed right after.
    ASSERT_TRUE(
        moveWithoutReplacing(store.path / "File0001.JPG", heldFolder(destination.path).fd(), "File0001.JPG", {}, error))
        << error;
    EXPECT_EQ(readFile(destination.path / "File0001.JPG"), carved);
    EXPECT_FALSE(fs::exists(store.path / "File0001.JPG"));

    EXPECT_FALSE(moveWithoutReplacing(store.path / "File0002.JPG", heldFolder(destination.path).fd(), "File0002.JPG",
                                      {}, error));
    // The reason is the system's message and nothing more, so it can be compared whole.
    EXPECT_EQ(error, std::error_code(EEXIST, std::system_category()).message());
    EXPECT_EQ(readFile(destination.path / "File0002.JPG"), "the user's own file");
    EXPECT_EQ(readFile(store.path / "File0002.JPG"), "carved two");
}

TEST(MoveWithoutReplacing, AcrossFileSystemsCopiesWholeThenRemovesTheSource) {
    ScratchDir store("/dev/shm"), destination;
    // On one file system the move could simply rename, and the copying this test is about would
    // not take place.
    if (store.path.empty() || deviceOf(store.path) == deviceOf(destination.path))
        GTEST_SKIP() << "needs /dev/shm on another file system than the temporary folder";
    // Larger than the copy buffer, so the copy takes several rounds.
    const std::string carved = randomBytes(3 * 1024 * 1024 + 123, 2);
    const fs::path source = store.path / "File0007.TIF";
    writeFile(source, carved);
    ::chmod(source.c_str(), 0640);
    // The first entry is the access time, the second the modification time. A fresh copy would
    // carry the current time, so finding 1200000000 at the destination shows that the time was
    // carried over.
    const timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
    ::utimensat(AT_FDCWD, source.c_str(), times, 0);

    std::string error;
    ASSERT_TRUE(moveWithoutReplacing(source, heldFolder(destination.path).fd(), "File0007.TIF", {}, error)) << error;
    EXPECT_EQ(readFile(destination.path / "File0007.TIF"), carved);
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(namesIn(destination.path), std::vector<std::string>{"File0007.TIF"});  // no hidden copy left
    const struct stat moved = statOf(destination.path / "File0007.TIF");
    EXPECT_EQ(moved.st_mode & 0777, 0640u);
    EXPECT_EQ(moved.st_mtim.tv_sec, 1200000000);

    // A taken name is refused before anything is copied.
    writeFile(source, carved);
    // The source was written again after the first move, so this second attempt meets the name
    // already in place. Source and destination must both be as they were.
    EXPECT_FALSE(moveWithoutReplacing(source, heldFolder(destination.path).fd(), "File0007.TIF", {}, error));
    EXPECT_EQ(readFile(source), carved);
    EXPECT_EQ(namesIn(destination.path), std::vector<std::string>{"File0007.TIF"});
}

TEST(MoveWithoutReplacing, AFullDestinationLeavesTheSourceAndNoPartialCopy) {
    ScratchDir store;
    SmallTmpfs full;
    if (!full.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
    // A file of 256 KiB cannot fit into 64 KiB, so the copy has to fail for lack of space and must
    // clean up after itself.
    const std::string carved = randomBytes(256 * 1024, 3);
    const fs::path source = store.path / "File0003.JPG";
    writeFile(source, carved);

    std::string error;
    EXPECT_FALSE(moveWithoutReplacing(source, heldFolder(full.dir.path).fd(), "File0003.JPG", {}, error));
    EXPECT_EQ(error, std::error_code(ENOSPC, std::system_category()).message());
    EXPECT_EQ(readFile(source), carved);
    EXPECT_TRUE(namesIn(full.dir.path).empty());
}

TEST(MoveWithoutReplacing, OntoAnExfatFuseStickCopiesIntoTheNewNameAndNeverReplaces) {
    ExfatFuseVolume stick;
    if (!stick.mounted) GTEST_SKIP() << stick.skipReason;
    ScratchDir store;
    foundFileList list;
    std::vector<std::string> carved;
    for (int i = 1; i <= 3; ++i) {
        const std::string name = "File000" + std::to_string(i) + ".JPG";
        // The first is larger than the copy buffer, so its copy takes several rounds.
        carved.push_back(randomBytes(i == 1 ? 1536 * 1024 : 4000 + i, static_cast<unsigned>(10 + i)));
        writeFile(store.path / name, carved.back());
        list.append({i, name, "1 kB", "", "JPG", 1});
    }
    // Put on the stick before the transfer, so the third chosen file meets a taken name while the
    // first two go through.
    writeFile(stick.mountPoint / "File0003.JPG", "the user's own file");

    // The whole list goes in one call: the refusal of the third file must be reported beside the
    // two successes and not undo them.
    const TransferOutcome outcome =
        transferChosenFiles(list, store.path, heldFolder(stick.mountPoint).fd(), platform::ownerForInvokingUser());
    EXPECT_EQ(outcome.moved, (std::vector<std::string>{"File0001.JPG", "File0002.JPG"}));
    ASSERT_EQ(outcome.failed.size(), 1u);
    EXPECT_EQ(outcome.failed[0].filename, "File0003.JPG");
    EXPECT_EQ(outcome.failed[0].reason, std::error_code(EEXIST, std::system_category()).message());
    EXPECT_EQ(readFile(stick.mountPoint / "File0001.JPG"), carved[0]);
    EXPECT_EQ(readFile(stick.mountPoint / "File0002.JPG"), carved[1]);
    EXPECT_EQ(readFile(stick.mountPoint / "File0003.JPG"), "the user's own file");
    // No hidden or trial copy stays behind, and only the file that could not go stays in the store.
    EXPECT_EQ(namesIn(stick.mountPoint), (std::vector<std::string>{"File0001.JPG", "File0002.JPG", "File0003.JPG"}));
    EXPECT_EQ(namesIn(store.path), std::vector<std::string>{"File0003.JPG"});

    // Within the stick itself the file system cannot place either: the move copies there too.
    fs::create_directory(stick.mountPoint / "kept");
    std::string error;
    ASSERT_TRUE(moveWithoutReplacing(stick.mountPoint / "File0002.JPG", heldFolder(stick.mountPoint / "kept").fd(),
                                     "File0002.JPG", {}, error))
        << error;
    EXPECT_EQ(readFile(stick.mountPoint / "kept" / "File0002.JPG"), carved[1]);
    EXPECT_FALSE(fs::exists(stick.mountPoint / "File0002.JPG"));
    // Source and destination are the same folder here, with only the names different; the taken
    // name must be refused in this case as well.
    EXPECT_FALSE(moveWithoutReplacing(stick.mountPoint / "File0001.JPG", heldFolder(stick.mountPoint).fd(),
                                      "File0003.JPG", {}, error));
    EXPECT_EQ(readFile(stick.mountPoint / "File0003.JPG"), "the user's own file");
    EXPECT_EQ(readFile(stick.mountPoint / "File0001.JPG"), carved[0]);
}

TEST(MoveWithoutReplacing, AFullExfatFuseStickKeepsNoPartialCopyAtTheName) {
    ExfatFuseVolume stick;
    if (!stick.mounted) GTEST_SKIP() << stick.skipReason;
    ScratchDir store;
    // At 12 MiB the file is larger than the whole 8 MiB volume, so the copy runs out of space
    // whatever the file system needs for itself.
    const std::string carved = randomBytes(12 * 1024 * 1024, 4);
    const fs::path source = store.path / "File0004.MOV";
    writeFile(source, carved);

    std::string error;
    EXPECT_FALSE(moveWithoutReplacing(source, heldFolder(stick.mountPoint).fd(), "File0004.MOV", {}, error));
    EXPECT_EQ(error, std::error_code(ENOSPC, std::system_category()).message());
    EXPECT_EQ(readFile(source), carved);
    // The stick must be empty again, neither the final name nor a hidden one holding the part that
    // was written.
    EXPECT_TRUE(namesIn(stick.mountPoint).empty());
}

// The stick fails part-way through a copy, its file system gone as when it is pulled out: the
// write fails and so does every removal. The file's own name is never left holding the part that
// was copied, and the reason says where the unfinished copy stays.
TEST(MoveWithoutReplacing, AStickThatFailsMidCopyLeavesNoPartialFileUnderItsName) {
    ExfatFuseVolume stick;
    if (!stick.mounted) GTEST_SKIP() << stick.skipReason;
    scratchDir scratch;
    // With 4 MiB in the image, about three are still to come when the source stalls, so the copy
    // cannot be complete when the stick is killed.
    writeFile(scratch / "card.img", randomBytes(4 * 1024 * 1024, 5));
    // The source stalls after its first MiB: the stick fails while the copy waits for the rest.
    FailingCard slow(scratch.path(), scratch / "card.img", {"--slow=2048-2100", "--delay-ms=2000"});
    SKIP_UNLESS_SERVED(slow);
    // Closed before the stick is mounted again: a descriptor on the dead mount would keep it.
    std::optional<platform::HeldFolder> folder = heldFolder(stick.mountPoint);

    std::string error;
    // The move blocks while the source stalls, so it runs in a thread of its own and this one
    // watches the stick. The thread writes to error by reference, which is why error is not read
    // before the join.
    std::thread move(
        [&] { EXPECT_FALSE(moveWithoutReplacing(slow.device(), folder->fd(), "File0001.MOV", {}, error)); });
    // Looks for any file of at least 1 MiB, since the full name of the unfinished copy is not
    // known beforehand.
    const auto copiedPart = [&] {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(stick.mountPoint, ignored))
            if (entry.file_size(ignored) >= 1024 * 1024) return true;
        return false;
    };
    // Limits the wait to 20 seconds, so a copy that never gets going makes the test fail instead
    // of hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!copiedPart() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The result is only noted here and asserted after the join. An ASSERT leaves the function,
    // and destroying a thread that has not been joined ends the whole program.
    const bool killed = stick.killFileSystem();
    move.join();
    // The descriptor still refers to the dead mount, so it is closed before remount is called.
    folder.reset();
    ASSERT_TRUE(killed);

    // Calls on a FUSE mount whose process has died fail with ENOTCONN, so this text shows that the
    // move failed because of the dead stick and not for some other reason.
    EXPECT_NE(error.find(std::strerror(ENOTCONN)), std::string::npos) << error;
    const std::string stays = "; the unfinished copy stays at " + (stick.mountPoint / ".File0001.MOV.").string();
    const std::size_t told = error.find(stays);
    ASSERT_NE(told, std::string::npos) << error;
    // The searched text ends with the 14 characters of .File0001.MOV. and the rest of the hidden
    // name follows it in the message. Stepping back by those 14 makes left begin with the complete
    // hidden name.
    const std::string left = error.substr(told + stays.size() - std::string(".File0001.MOV.").size());
    ASSERT_TRUE(stick.remount());
    EXPECT_FALSE(fs::exists(stick.mountPoint / "File0001.MOV"));
    const std::vector<std::string> names = namesIn(stick.mountPoint);
    // Exactly one entry may be on the stick after it is mounted anew: the unfinished copy under
    // its hidden name.
    ASSERT_EQ(names.size(), 1u);
    // The name found on the stick must stand at the start of left and be followed at once by a
    // space and a bracket, so the message gives the full name and not just its beginning.
    EXPECT_EQ(left.rfind(names[0] + " (", 0), 0u) << left << " against " << names[0];
}

TEST(MoveWithoutReplacing, GivesTheFileToTheOwnerOnlyWhenAsked) {
    ScratchDir store, destination, shm("/dev/shm");
    ASSERT_FALSE(shm.path.empty());
    // The flag says that an owner is to be set. The two numbers differ from each other, so
    // swapping user and group would be noticed.
    const platform::FileOwner user{true, 4321, 8765};
    // The folder in from decides how the file travels: from store it can be renamed, from shm it
    // is normally copied. The owner must come out right both ways, and a default owner leaves the
    // file with the user running the test.
    struct Case {
        fs::path from;
        const char* name;
        platform::FileOwner owner;
        uid_t uid;
        gid_t gid;
    };
    const std::vector<Case> cases = {
        {store.path, "File0001.JPG", user, 4321, 8765},
        {shm.path, "File0002.JPG", user, 4321, 8765},  // across file systems
        {store.path, "File0003.JPG", {}, ::geteuid(), ::getegid()},
    };
    for (const Case& c : cases) {
        writeFile(c.from / c.name, "carved");
        std::string error;
        ASSERT_TRUE(moveWithoutReplacing(c.from / c.name, heldFolder(destination.path).fd(), c.name, c.owner, error))
            << error;
        const struct stat moved = statOf(destination.path / c.name);
        EXPECT_EQ(moved.st_uid, c.uid) << c.name;
        EXPECT_EQ(moved.st_gid, c.gid) << c.name;
    }
}

TEST(MoveWithoutReplacing, RefusesWhatIsNotARegularFile) {
    ScratchDir store, destination;
    // The source's own entry counts: a link is refused whatever it leads to, so the contents of a
    // file outside the store cannot be moved out under a carved name.
    fs::create_symlink("/etc/hostname", store.path / "File0001.JPG");
    std::string error;
    EXPECT_FALSE(moveWithoutReplacing(store.path / "File0001.JPG", heldFolder(destination.path).fd(), "File0001.JPG",
                                      {}, error));
    EXPECT_TRUE(namesIn(destination.path).empty());
    // This name was never written, so the reason has to be the plain one for a missing file.
    EXPECT_FALSE(moveWithoutReplacing(store.path / "File0009.JPG", heldFolder(destination.path).fd(), "File0009.JPG",
                                      {}, error));
    EXPECT_EQ(error, std::error_code(ENOENT, std::system_category()).message());
}

TEST(TransferChosenFiles, MovesExactlyTheChosenFilesAndAccountsForEveryOne) {
    ScratchDir store, destination;
    foundFileList list;
    // The number beside each name says whether it is chosen. Files 1 and 3 can be moved, 2 is not
    // chosen, 4 is chosen but never written to the store, 5 meets a taken name, and the last has a
    // path in its name. That gives every outcome at least once.
    const std::vector<std::pair<std::string, int>> files = {{"File0001.JPG", 1}, {"File0002.JPG", 0},
                                                            {"File0003.MOV", 1}, {"File0004.JPG", 1},
                                                            {"File0005.TIF", 1}, {"../File0006.JPG", 1}};
    int number = 1;
    for (const auto& [name, recover] : files) {
        list.append({number++, name, "1 kB", "", "JPG", recover});
        // File 4 is left out to be missing, and the name starting with a dot because writing it
        // would land outside the store.
        if (name != "File0004.JPG" && name[0] != '.') writeFile(store.path / name, "bytes of " + name);
    }
    writeFile(destination.path / "File0005.TIF", "already there");

    std::vector<std::pair<std::size_t, std::size_t>> progress;
    const TransferOutcome outcome = transferChosenFiles(list, store.path, heldFolder(destination.path).fd(), {},
                                                        [&](std::size_t handled, std::size_t chosen) {
                                                            progress.push_back({handled, chosen});
                                                        });

    EXPECT_EQ(outcome.chosen, 5u);
    EXPECT_EQ(outcome.moved, (std::vector<std::string>{"File0001.JPG", "File0003.MOV"}));
    EXPECT_EQ(outcome.missing, std::vector<std::string>{"File0004.JPG"});
    ASSERT_EQ(outcome.failed.size(), 2u);
    EXPECT_EQ(outcome.failed[0].filename, "File0005.TIF");
    EXPECT_EQ(outcome.failed[0].reason, std::error_code(EEXIST, std::system_category()).message());
    EXPECT_EQ(outcome.failed[1].filename, "../File0006.JPG");
    // Progress is reported once after each chosen file, whether it was moved, missing or failed,
    // so the count reaches 5 of 5 although two files arrived. The file not chosen is not counted.
    EXPECT_EQ(progress, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));

    EXPECT_EQ(namesIn(destination.path), (std::vector<std::string>{"File0001.JPG", "File0003.MOV", "File0005.TIF"}));
    EXPECT_EQ(readFile(destination.path / "File0003.MOV"), "bytes of File0003.MOV");
    EXPECT_EQ(readFile(destination.path / "File0005.TIF"), "already there");
    // The store keeps the file nobody chose and the one that failed; only files that reached the
    // destination leave it.
    EXPECT_EQ(namesIn(store.path), (std::vector<std::string>{"File0002.JPG", "File0005.TIF"}));
}

// Named as on the card: the card's names and folders are hostile; each level becomes a plain
// name, a name with nothing left keeps the carved one, a link planted in the destination is
// never followed, and a file without a card name keeps its carved name.
TEST(TransferChosenFiles, AsOnTheCardEveryLevelIsAPlainNameAndNoLinkIsFollowed) {
    ScratchDir store, destination, elsewhere;
    fs::create_symlink(elsewhere.path, destination.path / "DCIM");
    struct Case {
        std::string folder, name;
        std::string savedAs;  // under the destination; empty: stays in the store
    };
    // In the first case the folder .. becomes an underscore and up stays, while the slash and the
    // escape character in the name each become an underscore, giving _/up/a_b_[2J.JPG. In the
    // second case nothing usable is left of the name, so the carved one is used. The last two have
    // the same card name, so the later one gets (2) before its extension.
    const std::vector<Case> cases = {
        {"../up", "a/b\x1b[2J.JPG", "_/up/a_b_[2J.JPG"},
        {"", "..", "File0002.JPG"},
        {"DCIM/100CANON", "IMG_0001.JPG", ""},  // DCIM is a link to elsewhere
        {"", "", "File0004.JPG"},               // no card name
        {"MISC", "NOTE.JPG", "MISC/NOTE.JPG"},
        {"MISC", "NOTE.JPG", "MISC/NOTE (2).JPG"},
    };
    foundFileList list;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        FoundFileRecord record;
        record.number = static_cast<int>(i + 1);
        // The carved name follows from the position, so the case at index 2 is File0003.JPG, the
        // one failure expected at the end.
        record.filename = "File000" + std::to_string(i + 1) + ".JPG";
        record.recover = 1;
        record.cardFolder = cases[i].folder;
        record.cardName = cases[i].name;
        writeFile(store.path / record.filename, "bytes of " + record.filename);
        list.append(record);
    }
    TransferNaming naming;
    naming.asOnCard = true;
    naming.user.uid = ::geteuid();
    naming.user.gid = ::getegid();
    const TransferOutcome outcome =
        transferChosenFiles(list, store.path, heldFolder(destination.path).fd(), {}, {}, naming);

    std::vector<std::string> moved;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string filename = list.at(i).filename;
        if (cases[i].savedAs.empty()) {
            EXPECT_TRUE(fs::exists(store.path / filename));
            continue;
        }
        // The outcome lists files in the order of the list and by their path below the
        // destination, so the expected names are collected the same way.
        moved.push_back(cases[i].savedAs);
        EXPECT_EQ(readFile(destination.path / cases[i].savedAs), "bytes of " + filename);
    }
    EXPECT_EQ(outcome.moved, moved);
    ASSERT_EQ(outcome.failed.size(), 1u);
    EXPECT_EQ(outcome.failed[0].filename, "File0003.JPG");
    // The file meant for DCIM/100CANON must not have gone through the planted link, not even as an
    // empty folder.
    EXPECT_TRUE(namesIn(elsewhere.path).empty());
}

TEST(TransferChosenFiles, NothingChosenMovesNothing) {
    ScratchDir store, destination;
    foundFileList list;
    list.append({1, "File0001.JPG", "1 kB", "", "JPG", 0});
    writeFile(store.path / "File0001.JPG", "x");
    // Counts the progress reports: with nothing chosen the callback must not run at all, not even
    // once with zero of zero.
    int calls = 0;
    const auto outcome =
        transferChosenFiles(list, store.path, heldFolder(destination.path).fd(), {}, [&](auto, auto) { ++calls; });
    EXPECT_EQ(outcome.chosen, 0u);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(namesIn(destination.path).empty());
}
