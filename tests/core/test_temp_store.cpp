/*
 * Exercises the private folder that holds carved files: where it is placed, how it is prepared,
 * emptied and removed, and how files are created in it. The first group works on a store at a
 * fixed name below a scratch folder. The later groups make one store per run and check the owner
 * record that ties a store to a process, which the sweep of stale stores relies on. A typical test
 * builds an awkward state with plain file system calls, calls the store, then inspects the result
 * by lstat or by reading files back. Tests that must have another user's files skip unless run as
 * root.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "file_bytes.h"

#include "platform/temp_dir.h"
#include "scratch_dir.h"
#include "store/temp_store.h"

namespace fs = std::filesystem;

namespace {

// Sets TMPDIR for one test and puts the old value back.
class tmpdirSetting {
public:
    // A null value removes the variable, which is a different case from setting it to an empty
    // string; the fallback test needs both.
    explicit tmpdirSetting(const char* value) {
        // The old text is copied into a string before anything changes, because the pointer from
        // getenv may stop being valid once setenv or unsetenv runs.
        if (const char* old = std::getenv("TMPDIR")) saved = old;
        if (value) {
            setenv("TMPDIR", value, 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    ~tmpdirSetting() {
        // With nothing saved the variable was absent before, so it is removed again rather than
        // left behind as an empty string.
        if (saved) {
            setenv("TMPDIR", saved->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

private:
    // Has no value when TMPDIR was not set at construction, which is not the same as holding an
    // empty string.
    std::optional<std::string> saved;
};

// Uses lstat, so a link is reported as itself and not as what it leads to. A failing call marks
// the test as failed but still returns, with the fields left at zero.
struct stat lstatOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

TEST(TemporaryDirectory, IsTmpdirWhenAbsoluteElseVarTmp) {
    {
        // The inner block ends this setting before the loop makes its own, so each value is tried
        // from the original environment.
        tmpdirSetting setting("/srv/scratch");
        EXPECT_EQ(platform::temporaryDirectory(), fs::path("/srv/scratch"));
        EXPECT_EQ(tempStorePath(), fs::path("/srv/scratch/Kelvarion"));
    }
    // The cast gives all three elements the type const char*; a bare nullptr beside string
    // literals would leave the loop's list without a single element type.
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
        tmpdirSetting setting(value);
        EXPECT_EQ(platform::temporaryDirectory(), fs::path("/var/tmp")) << (value ? value : "(unset)");
    }
    // A parent passed in is used as it is, whatever TMPDIR says.
    EXPECT_EQ(tempStorePath("/x"), fs::path("/x/Kelvarion"));
}

TEST(TempStore, PrepareEmptiesAnOldStoreAndProtectsIt) {
    scratchDir dir;
    const fs::path storePath = tempStorePath(dir.path());
    fs::create_directories(storePath / "sub");
    writeFile(storePath / "File0001.JPG", "old scan");
    writeFile(storePath / "sub" / "deep", "old");
    chmod(storePath.c_str(), 0777);
    // With a umask of 0 no permission bits are masked off, so the exact 0700 checked below must
    // come from the store's own code. The mask belongs to the whole process, so it is put back
    // before the first ASSERT, which could leave the function and let the zero mask leak into
    // later tests.
    const mode_t oldMask = umask(0);

    tempStore store(storePath);
    std::string error;
    const bool prepared = store.prepare(error);
    umask(oldMask);

    ASSERT_TRUE(prepared) << error;
    EXPECT_TRUE(fs::is_empty(storePath));
    const struct stat info = lstatOf(storePath);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask 07777 takes in the setuid, setgid and sticky bits as well, so none of them may be
    // left over from the old folder.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());
}

TEST(TempStore, PrepareCreatesAMissingStore) {
    scratchDir dir;
    tempStore store(tempStorePath(dir.path()));
    std::string error;
    ASSERT_TRUE(store.prepare(error)) << error;
    EXPECT_TRUE(fs::is_directory(store.path()));
    EXPECT_TRUE(store.isOpen());
}

TEST(TempStore, ALinkInTheStoresPlaceIsRemovedNotFollowed) {
    scratchDir dir;
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    writeFile(elsewhere / "precious", "keep me");
    const fs::path storePath = tempStorePath(dir.path());
    // The link sits at the store's own path and leads to a folder with content. Emptying the store
    // through it would delete the file called precious.
    fs::create_directory_symlink(elsewhere, storePath);

    tempStore store(storePath);
    std::string error;
    ASSERT_TRUE(store.prepare(error)) << error;

    EXPECT_EQ(readFile(elsewhere / "precious"), "keep me");
    // After prepare a real folder must stand where the link was; lstat is needed here because stat
    // would look through a surviving link and report a folder.
    EXPECT_FALSE(S_ISLNK(lstatOf(storePath).st_mode));
    EXPECT_TRUE(fs::is_empty(storePath));
}

TEST(TempStore, LinksInsideAnOldStoreAreRemovedNotFollowed) {
    scratchDir dir;
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    writeFile(elsewhere / "precious", "keep me");
    const fs::path storePath = tempStorePath(dir.path());
    fs::create_directory(storePath);
    // One link leads to a folder and one to a file: the first would tempt a recursive removal to
    // descend, the second checks that the link goes and its target stays.
    fs::create_directory_symlink(elsewhere, storePath / "File0001.JPG");
    fs::create_symlink(elsewhere / "precious", storePath / "File0002.JPG");

    std::string error;
    ASSERT_TRUE(removeTempStore(storePath, error)) << error;

    // A plain exists follows links and would also say no for a dangling link left at the path;
    // symlink_status looks at the entry itself.
    EXPECT_FALSE(fs::exists(fs::symlink_status(storePath)));
    EXPECT_EQ(readFile(elsewhere / "precious"), "keep me");
}

// Root is not held back by permission bits, so the refusal here has to come from the store's own
// look at who owns the folder.
TEST(TempStore, AnotherUsersStoreIsLeftAloneAndRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    scratchDir dir;
    const fs::path storePath = tempStorePath(dir.path());
    fs::create_directory(storePath);
    writeFile(storePath / "theirs", "their file");
    ASSERT_EQ(chown(storePath.c_str(), 65534, 65534), 0);

    tempStore store(storePath);
    std::string error;
    EXPECT_FALSE(store.prepare(error));
    EXPECT_NE(error.find(storePath.string()), std::string::npos) << error;
    EXPECT_FALSE(store.isOpen());
    // A prepare that failed leaves no folder open, so createFile must fail too instead of falling
    // back on the path.
    EXPECT_EQ(store.createFile("File0001.JPG"), -1);
    EXPECT_EQ(readFile(storePath / "theirs"), "their file");

    std::string removeError;
    EXPECT_FALSE(removeTempStore(storePath, removeError));
    EXPECT_EQ(readFile(storePath / "theirs"), "their file");
}

TEST(TempStore, AFileInTheStoresPlaceIsReplaced) {
    scratchDir dir;
    const fs::path storePath = tempStorePath(dir.path());
    // This file belongs to the user running the test, unlike the folder in the test above, so it
    // may be removed to make room.
    writeFile(storePath, "a stray file of this user");
    tempStore store(storePath);
    std::string error;
    ASSERT_TRUE(store.prepare(error)) << error;
    EXPECT_TRUE(fs::is_directory(storePath));
}

TEST(TempStore, AStoreThatCannotBeMadeIsRefusedWithAReason) {
    scratchDir dir;
    // The parent folder is missing as well. Prepare makes the store itself but no parents, so it
    // fails with the system's text for ENOENT.
    tempStore store(tempStorePath(dir / "no-such-folder"));
    std::string error;
    EXPECT_FALSE(store.prepare(error));
    EXPECT_NE(error.find(std::strerror(ENOENT)), std::string::npos) << error;
}

TEST(TempStore, CarvedFilesArePrivateAndNeverReplaceAFileThatIsThere) {
    scratchDir dir;
    tempStore store(tempStorePath(dir.path()));
    std::string error;
    ASSERT_TRUE(store.prepare(error)) << error;
    // Planted after prepare, since prepare would have emptied it away.
    writeFile(store.pathOf("File0003.JPG"), "planted");

    const int fd = store.createFile("File0001.JPG");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "new", 3), 3);
    // The close-on-exec flag keeps programs started later from inheriting the open file. Closing
    // the descriptor is left to the caller.
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    close(fd);
    EXPECT_EQ(readFile(store.pathOf("File0001.JPG")), "new");

    // Cleared first, so that an EEXIST left by some earlier call cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(store.createFile("File0003.JPG"), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(readFile(store.pathOf("File0003.JPG")), "planted");

    const int second = store.createFile("File0002.MOV");
    ASSERT_GE(second, 0);
    close(second);
    // Under a common umask of 022 a file created with mode 0666 would end up as 0644, so this
    // check fails unless the store asks for private permissions.
    EXPECT_EQ(lstatOf(store.pathOf("File0002.MOV")).st_mode & 07777, 0600u);
}

TEST(TempStore, APlantedLinkIsNotWrittenThrough) {
    scratchDir dir;
    const fs::path victim = dir / "victim";
    writeFile(victim, "keep me");
    tempStore store(tempStorePath(dir.path()));
    std::string error;
    ASSERT_TRUE(store.prepare(error)) << error;
    // The name is taken by a link to an existing file. Creating must fail with EEXIST; opening
    // through the link would let the carved bytes overwrite the victim.
    fs::create_symlink(victim, store.pathOf("File0001.JPG"));

    errno = 0;
    EXPECT_EQ(store.createFile("File0001.JPG"), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(readFile(victim), "keep me");
}

TEST(TempStore, NamesStayInsideTheStore) {
    scratchDir dir;
    tempStore store(tempStorePath(dir.path()));
    std::string error;
    ASSERT_TRUE(store.prepare(error)) << error;
    // The second name begins harmlessly and climbs out further on, while the last two contain no
    // slash and still name folders. EINVAL sets a bad name apart from the EEXIST of a taken one.
    for (const char* name : {"../File0001.JPG", "File0001./../../x", "", ".", ".."}) {
        errno = 0;
        EXPECT_EQ(store.createFile(name), -1) << name;
        EXPECT_EQ(errno, EINVAL) << name;
    }
    // This is where the first name would have landed: one level above the store, in the scratch
    // folder itself.
    EXPECT_FALSE(fs::exists(dir / "File0001.JPG"));
}

TEST(TempStore, FilesAreCreatedInTheCheckedFolderOnly) {
    scratchDir dir;
    const fs::path storePath = tempStorePath(dir.path());
    tempStore store(storePath);
    std::string error;
    ASSERT_TRUE(store.prepare(error)) << error;
    // The store is swapped for a link to another folder after it was checked.
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    // A plain remove is enough because the freshly prepared store is empty. The store object may
    // still hold the removed folder, in which nothing can be created any more, so createFile
    // fails; going by the path again would have put the file into elsewhere.
    fs::remove(storePath);
    fs::create_directory_symlink(elsewhere, storePath);

    EXPECT_EQ(store.createFile("File0001.JPG"), -1);
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace

// Two runs of the program, each with its own store in one temporary folder: a scan of one
// empties its own store only, and removing one leaves the other.
TEST(RunStore, TwoRunsNeverTouchEachOthersStore) {
    scratchDir dir;
    std::string error;
    // Both stores are made by one process, so their different names cannot rest on the pid alone.
    const auto first = makeRunStore(dir.path(), error);
    const auto second = makeRunStore(dir.path(), error);
    ASSERT_TRUE(first && second) << error;
    EXPECT_NE(*first, *second);
    for (const fs::path& made : {*first, *second}) {
        EXPECT_EQ(made.parent_path(), dir.path());
        // Searching backwards from position 0 can only match at the start, so a result of 0 means
        // the name begins with the prefix.
        EXPECT_EQ(made.filename().string().rfind("Kelvarion.", 0), 0u) << made;
        const struct stat info = lstatOf(made);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        EXPECT_EQ(info.st_uid, geteuid());
    }

    tempStore storeA(*first);
    ASSERT_TRUE(storeA.prepare(error)) << error;
    const int fd = storeA.createFile("File0001.JPG");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "A's photo", 9), 9);
    close(fd);
    // The inode number is kept to show at the end that A's second prepare emptied the same folder
    // instead of deleting it and making a new one.
    const struct stat before = lstatOf(*first);

    tempStore storeB(*second);
    ASSERT_TRUE(storeB.prepare(error)) << error;            // B's scan
    ASSERT_TRUE(removeTempStore(*second, error)) << error;  // B's quit

    EXPECT_EQ(readFile(*first / "File0001.JPG"), "A's photo");
    ASSERT_TRUE(storeA.prepare(error)) << error;  // A's next scan empties A's store in place
    // The photo is gone, and the owner record is the one entry that an emptying leaves.
    EXPECT_EQ(namesIn(*first), std::vector<std::string>{kRunStoreOwnerName});
    EXPECT_EQ(lstatOf(*first).st_ino, before.st_ino);
}

// Another user's folder at the fixed name of earlier versions, or a left-over store of
// a crashed run, is neither in the way nor touched.
TEST(RunStore, FoldersOfOthersAtTheOldNameBlockNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
    scratchDir dir;
    const fs::path planted = dir / kTempStoreName;
    fs::create_directory(planted);
    writeFile(planted / "theirs", "theirs");
    ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
    std::string error;
    const auto leftOver = makeRunStore(dir.path(), error);  // a crashed run's
    ASSERT_TRUE(leftOver) << error;
    writeFile(*leftOver / "File0001.JPG", "kept");

    const auto made = makeRunStore(dir.path(), error);
    ASSERT_TRUE(made) << error;
    tempStore store(*made);
    ASSERT_TRUE(store.prepare(error)) << error;
    ASSERT_TRUE(removeTempStore(*made, error)) << error;

    // Making, preparing and removing a store have all run by now, and both neighbours must be
    // unchanged, down to the owner of the planted folder.
    EXPECT_EQ(readFile(planted / "theirs"), "theirs");
    EXPECT_EQ(lstatOf(planted).st_uid, 65534u);
    EXPECT_EQ(readFile(*leftOver / "File0001.JPG"), "kept");
}

TEST(RunStore, AStoreThatCannotBeMadeIsToldWithAReason) {
    scratchDir dir;
    std::string error;
    EXPECT_FALSE(makeRunStore(dir / "missing", error));
    EXPECT_NE(error.find(std::strerror(ENOENT)), std::string::npos) << error;
    // The braces matter: with round brackets this line would declare a function. A store on an
    // empty path has no folder to work on and is refused with a message of its own.
    tempStore none{fs::path()};
    EXPECT_FALSE(none.prepare(error));
    EXPECT_NE(error.find("No private temporary store"), std::string::npos) << error;
}

TEST(RunStore, AKeptStoreIsGivenToItsUserFolderAndFiles) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    scratchDir dir;
    std::string error;
    const auto made = makeRunStore(dir.path(), error);
    ASSERT_TRUE(made) << error;
    writeFile(*made / "File0001.JPG", "photo");
    writeFile(dir / "outside", "root's");
    // The link points at a file outside the store that must stay root's. Changing the owner has to
    // act on the link itself, which the lstat checks below confirm.
    fs::create_symlink(dir / "outside", *made / "link");

    ASSERT_TRUE(giveTempStoreTo(*made, 65534, 65534, error)) << error;

    for (const fs::path& given : {*made, *made / "File0001.JPG", *made / "link"}) {
        EXPECT_EQ(lstatOf(given).st_uid, 65534u) << given;
        EXPECT_EQ(lstatOf(given).st_gid, 65534u) << given;
    }
    EXPECT_EQ(lstatOf(dir / "outside").st_uid, 0u);  // the link is not followed
    EXPECT_FALSE(giveTempStoreTo(dir / "gone", 65534, 65534, error));
}

namespace {

// The fields of a store's owner record.
std::vector<std::string> recordFields(const fs::path& store) {
    // Splitting on white space drops the final newline. The tests rely on the order of the fields:
    // pid, start of the process, boot id, pid namespace.
    std::istringstream record(readFile(store / kRunStoreOwnerName));
    std::vector<std::string> fields;
    for (std::string field; record >> field;) fields.push_back(field);
    return fields;
}

// Replaces the record with the given fields, one space between them. Tests read a real record,
// change one field and write it back, so that this field alone decides the outcome.
void writeRecord(const fs::path& store, const std::vector<std::string>& fields) {
    std::string record;
    for (const std::string& field : fields) record += (record.empty() ? "" : " ") + field;
    writeFile(store / kRunStoreOwnerName, record + "\n");
}

// A store as a run leaves it when it is killed: made by a process that has ended since.
fs::path storeOfAnEndedRun(const fs::path& parent) {
    // The child hands the path of its store to the parent through this pipe.
    int made[2];
    EXPECT_EQ(pipe(made), 0);
    // The store must be made in another process because the record names its maker; made here, it
    // would belong to a run that is still going on.
    const pid_t child = fork();
    if (child == 0) {
        std::string error;
        const auto store = makeRunStore(parent, error);
        const std::string path = store ? store->string() : "";
        _exit(write(made[1], path.data(), path.size()) == static_cast<ssize_t>(path.size()) ? 0 : 1);
    }
    // The parent's copy of the writing end has to be closed before reading, or a child that ends
    // without writing would leave the read waiting forever.
    close(made[1]);
    char path[4096];
    const ssize_t got = read(made[0], path, sizeof path);
    close(made[0]);
    // Waiting reaps the child. Until then it would stay a zombie, its pid still in use and listed
    // in /proc, and the run might not count as ended.
    waitpid(child, nullptr, 0);
    EXPECT_GT(got, 0);
    const fs::path store(std::string(path, got > 0 ? static_cast<std::size_t>(got) : 0));
    writeFile(store / "File0001.JPG", "carved");
    return store;
}

}  // namespace

// Each run's store names the process that made it, and a scan's emptying of the store
// leaves that record, so that a later run can tell whether the store's run is still there.
TEST(RunStore, RecordsItsOwnerAndAScanKeepsTheRecord) {
    scratchDir dir;
    std::string error;
    const auto made = makeRunStore(dir.path(), error);
    ASSERT_TRUE(made) << error;
    const std::vector<std::string> fields = recordFields(*made);
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0], std::to_string(getpid()));
    std::string boot;
    std::getline(std::ifstream("/proc/sys/kernel/random/boot_id"), boot);
    // The boot id changes with every start of the machine, so a pid recorded before a reboot is
    // not mistaken for a running process.
    EXPECT_EQ(fields[2], boot);
    EXPECT_EQ(fields[3], fs::read_symlink("/proc/self/ns/pid").string());

    tempStore store(*made);
    ASSERT_TRUE(store.prepare(error)) << error;
    const int fd = store.createFile("File0001.JPG");
    ASSERT_GE(fd, 0);
    close(fd);
    // The first prepare had only the record to keep; this one also has a carved file to remove.
    ASSERT_TRUE(store.prepare(error)) << error;
    EXPECT_EQ(namesIn(*made), std::vector<std::string>{kRunStoreOwnerName});
    EXPECT_EQ(recordFields(*made), fields);

    // Its run is this one: nobody removes it.
    EXPECT_TRUE(removeStaleRunStores(dir.path()).removed.empty());
    EXPECT_TRUE(fs::exists(*made / kRunStoreOwnerName));

    // Kept for the user, it is no run's store any more.
    ASSERT_TRUE(disownRunStore(*made, error)) << error;
    // The scan had already removed the carved file, so taking away the record leaves nothing.
    // Without a record the sweep lets a store be, as the next test shows.
    EXPECT_TRUE(namesIn(*made).empty());
}

// The next run removes the stores of this user whose run is gone, and nothing else: not a
// store whose run still goes on, nor another user's, nor one without a record, nor what a
// link planted under a store's name leads to.
TEST(StaleRunStores, OnlyThisUsersStoresOfEndedRunsGo) {
    scratchDir dir;
    const fs::path parent = dir / "tmp";
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(parent);
    fs::create_directories(elsewhere);
    std::string error;
    // Kept: this run's own.
    const auto running = makeRunStore(parent, error);
    ASSERT_TRUE(running) << error;

    // Gone: its run ended; with a folder and a link inside, which go without being followed.
    const fs::path ended = storeOfAnEndedRun(parent);
    fs::create_directories(ended / "sub" / "deeper");
    writeFile(ended / "sub" / "deeper" / "file", "x");
    writeFile(elsewhere / "kept", "not the store's");
    fs::create_symlink(elsewhere / "kept", ended / "link");
    fs::create_directory_symlink(elsewhere, ended / "sub" / "folder-link");
    // Gone: the pid is this process's, but the process that made it started at another time.
    const fs::path reused = storeOfAnEndedRun(parent);
    const std::vector<std::string> fields = recordFields(*running);
    // The pid is that of a live process, so the pid alone would say the run goes on. The start
    // field, forged to 1, does not match this process and marks the store as stale.
    writeRecord(reused, {fields[0], "1", fields[2], fields[3]});
    // Gone: made in an earlier boot.
    const fs::path earlierBoot = storeOfAnEndedRun(parent);
    std::vector<std::string> old = recordFields(earlierBoot);
    old[2] = "00000000-0000-0000-0000-000000000000";
    writeRecord(earlierBoot, old);

    // Kept: no record (an earlier version's store, or one kept for the user).
    const fs::path unrecorded = storeOfAnEndedRun(parent);
    fs::remove(unrecorded / kRunStoreOwnerName);
    // Kept: its pid belongs to another pid namespace (a container's).
    const fs::path otherNamespace = storeOfAnEndedRun(parent);
    std::vector<std::string> contained = recordFields(otherNamespace);
    // The child that made this store has ended, but a pid from another namespace cannot be judged
    // from here, so the store stays.
    contained[3] = "pid:[1]";
    writeRecord(otherNamespace, contained);
    // Kept: a link in a store's name, to a store of an ended run elsewhere.
    const fs::path target = storeOfAnEndedRun(elsewhere);
    const fs::path link = parent / "Kelvarion.Linked";
    fs::create_directory_symlink(target, link);
    // Kept: another user's store of an ended run.
    fs::path othersStore;
    // Without root this part is left out: othersStore stays empty, and the check at the end is
    // skipped with it.
    if (geteuid() == 0) {
        othersStore = storeOfAnEndedRun(parent);
        for (const fs::path& part : {othersStore, othersStore / kRunStoreOwnerName, othersStore / "File0001.JPG"})
            ASSERT_EQ(lchown(part.c_str(), 65534, 65534), 0);
    }

    const StaleStoreSweep sweep = removeStaleRunStores(parent);
    // The text after the assertion is evaluated only when it fails, so front is not called on an
    // empty list.
    EXPECT_TRUE(sweep.problems.empty()) << sweep.problems.front();
    std::vector<fs::path> removed = sweep.removed;
    // Folder entries come in no fixed order, so both lists are sorted before they are compared.
    std::sort(removed.begin(), removed.end());
    std::vector<fs::path> expected{ended, reused, earlierBoot};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    for (const fs::path& gone : expected) EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
    // The paths name files inside the stores, so a store that was emptied but left standing would
    // be noticed too.
    for (const fs::path& kept : {*running / kRunStoreOwnerName, unrecorded / "File0001.JPG",
                                 otherNamespace / "File0001.JPG", target / "File0001.JPG", elsewhere / "kept"})
        EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(link));
    if (!othersStore.empty()) {
        EXPECT_EQ(readFile(othersStore / "File0001.JPG"), "carved");
    }
}
