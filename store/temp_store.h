#pragma once
// The temporary store: a private folder in the user's temporary folder, which holds the
// carved files of the current scan. Each run of the window program makes its own
// (makeRunStore), so that two runs never touch each other's files, and records in it which
// process owns it, so that a later run can remove the store of a run that ended without
// cleaning up (killed, crashed, a power cut).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "store/store_room.h"

constexpr const char* kTempStoreName = "Kelvarion";
// mkdtemp's template for the store of one program run.
constexpr const char* kRunStoreTemplate = "Kelvarion.XXXXXX";

// The file in a run's store that names the process owning it: "PID START BOOT PIDNS", where
// START is field 22 of /proc/PID/stat (the process's start time, so that a pid the system
// has given to another process since is not taken for the owner), BOOT the kernel's boot id
// and PIDNS the pid namespace the pid belongs to.
// A scan's emptying of the store leaves it; no carved file has a name that starts with a dot.
constexpr const char* kRunStoreOwnerName = ".owner";

// Makes the store of one program run in parent: a new folder under a name that nobody
// else holds (mkdtemp of parent/Kelvarion.XXXXXX), mode 0700, checked through its
// descriptor to be a folder of the effective user, with the record of this process as its
// owner. Its path, or nothing with the reason.
std::optional<std::filesystem::path> makeRunStore(const std::filesystem::path& parent, std::string& error);

// A store that is kept for the user (chosen files in it were not moved) is no longer a run's
// store: its owner record is removed, so that no later run takes it for a left-over. False
// with the reason when the record stays.
bool disownRunStore(const std::filesystem::path& store, std::string& error);

struct StaleStoreSweep {
    std::vector<std::filesystem::path> removed;
    std::vector<std::string> problems;  // stores that should have gone and did not, with why
};

// Removes the stores of runs that are gone from parent: folders named as makeRunStore names
// them, of the effective user, whose owner record names a process that no longer runs (or a
// pid that another process holds now, or an earlier boot). Everything is examined through
// descriptors and nothing is followed: another user's folder, a link, a folder without an
// owner record (an earlier version's, a kept one) and one whose owner still runs are left
// as they are.
StaleStoreSweep removeStaleRunStores(const std::filesystem::path& parent);

// Gives a store that is kept for the user, the folder and every file in it, to uid/gid
// (links are changed themselves, nothing is followed). False with the reason when some
// of it stays another's.
bool giveTempStoreTo(const std::filesystem::path& store, uid_t uid, gid_t gid, std::string& error);

// platform::temporaryDirectory() / "Kelvarion".
std::filesystem::path tempStorePath();
// parent / "Kelvarion" (tests and the command-line carver put the store elsewhere).
std::filesystem::path tempStorePath(const std::filesystem::path& parent);

// Removes the store with everything in it. A link in the store's place is removed itself;
// nothing is followed. False with the system's error text when something stays.
bool removeTempStore(const std::filesystem::path& store, std::string& error);

// The store of one scan, held open as a directory descriptor so that every carved file is
// created inside the very folder that was checked.
class tempStore {
public:
    explicit tempStore(std::filesystem::path store = tempStorePath());
    ~tempStore();
    tempStore(const tempStore&) = delete;
    tempStore& operator=(const tempStore&) = delete;

    // Empties the store for a new scan: a folder of the effective user is emptied in place
    // (its name stays taken between scans); anything else in its place is removed as by
    // removeTempStore and the folder created anew. Mode 0700 either way. Refuses (false,
    // error text) when it cannot, or when what stands there is not a real directory owned
    // by the effective user.
    bool prepare(std::string& error);
    bool isOpen() const { return dirFd >= 0; }

    // Uses a folder that the caller holds open (folderFd, duplicated here) as the store, as it
    // stands: nothing in it is removed and its mode stays (the command-line carver's output
    // folder), and the carved files go into that very folder, whatever its path names by now.
    // False with the error text when the descriptor cannot be taken.
    bool openHeld(int folderFd, std::string& error);

    // Creates a new carved file in the store for writing: the descriptor, or -1 with errno
    // set. A name that exists already (a file, a link someone planted) is a failure (EEXIST),
    // never followed or truncated. Only after a successful prepare or openHeld.
    int createFile(const std::string& name) const;
    // Removes a file of the store by its name in the store's folder (a carved file that is not
    // kept). False with errno set when it cannot.
    bool removeFile(const std::string& name) const;

    // The room left on the store's file system, asked through the folder's descriptor (cheaper
    // than through its path, and of the very folder the files go to). Nothing when not open.
    std::optional<StoreRoom> room() const { return dirFd >= 0 ? storeRoomOf(dirFd) : std::nullopt; }

    const std::filesystem::path& path() const { return storePath; }
    std::filesystem::path pathOf(const std::string& name) const { return storePath / name; }

private:
    std::filesystem::path storePath;
    int dirFd = -1;
};
