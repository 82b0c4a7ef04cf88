#pragma once
// Moving the chosen carved files from the temporary store into the destination folder.
// A move never replaces an existing file, and a move across file systems removes its
// source only after the copy is complete and on disk.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_owner.h"
#include "platform/invoking_user.h"
#include "results/found_file_list.h"

// Moves the regular file source into the folder held open as folderFd, under name (one plain
// path component), which must not be taken there: a rename when both lie on one file system,
// else a copy into an unpredictable temporary in that folder (an unnamed O_TMPFILE where the
// file system has it, else a hidden name made exclusively), flushed, given its final name
// without replacing anything, the folder flushed, and only then the source removed. Where
// the file system can neither rename without replacing nor link (exFAT and other FUSE file
// systems), the name is first claimed by an empty file made exclusively, which the finished
// copy then takes the place of. The file is given to owner, where the file system has owners
// (a FAT volume has none: its files belong to whom it was mounted for), and the mode of a
// file the user saves (platform::savedFileMode), before it gets its name; a copy keeps the
// source's times. On failure the final name is not left holding part of a copy, the source
// stays where it was, and error holds the reason; when a temporary cannot be removed
// either, error says where it stays.
bool moveWithoutReplacing(const std::filesystem::path& source, int folderFd, const std::string& name,
                          const platform::FileOwner& owner, std::string& error);

struct TransferFailure {
    std::string filename;
    std::string reason;  // the system's error text
};

struct TransferOutcome {
    // Set when the destination was refused as a whole (why, in words): every chosen file
    // that is in the store stays there, listed in failed with this reason.
    std::string refused;
    std::size_t chosen = 0;               // records with recover == 1
    std::vector<std::string> moved;       // file names now in the destination
    std::vector<TransferFailure> failed;  // chosen files that stay in the store
    std::vector<std::string> missing;     // chosen files that were not in the store
};

// How the moved files are named in the destination.
struct TransferNaming {
    // As the card named them, for the records that have a card name: in their folders under
    // the destination (made in user's name), every component made a plain name ('/', NUL and
    // control characters become '_'; one that stays no plain name becomes "_"), and a name
    // taken there numbered ("IMG_0001 (2).JPG"), never replaced. Off, and for records without a
    // card name: the carved names.
    bool asOnCard = false;
    platform::InvokingUser user;
};

// The name a card's name takes in the destination (see TransferNaming); empty when none is left.
std::string plainCardName(std::string_view name);

// Called after each chosen file: handled so far (1..chosen) and chosen.
using TransferProgressFn = std::function<void(std::size_t handled, std::size_t chosen)>;

// Moves every record's file with recover == 1, in list order, from store/filename into the
// folder held open as destinationFd. A file name that is not one plain path component is
// refused. Named as naming says; moved lists the names under the destination ("DCIM/100CANON/IMG_0001.JPG").
// Once stop is set, the file in hand is finished and the rest stay in the store, in failed
// with the reason "transfer_stopped".
TransferOutcome transferChosenFiles(const foundFileList& tableData, const std::filesystem::path& store,
                                    int destinationFd, const platform::FileOwner& owner,
                                    const TransferProgressFn& progress = {}, const TransferNaming& naming = {},
                                    const std::atomic<bool>* stop = nullptr);

// Sets the named files of the store aside, so that the next scan, which empties the store,
// leaves them: into a new folder beside the store (made as a run's store is, under a name no
// one can foretell, but recorded as no run's, so that no later run removes it), which is then
// given with its files to owner. False with the reason when a file stays in the store; folder
// names the new folder once it is made, also then.
bool setFilesAside(const std::filesystem::path& store, const std::vector<std::string>& names,
                   const platform::FileOwner& owner, std::filesystem::path& folder, std::string& error);

// Every chosen file in the store stays there, in failed with the reason refused: the outcome
// of a destination that was refused as a whole.
TransferOutcome refuseChosenFiles(const foundFileList& tableData, const std::filesystem::path& store,
                                  const std::string& refused);

// The folders that the chosen files of one cycle went into, over every attempt (the rest of a
// failed transfer moved to another folder), in the order first used, with how many each took.
struct SavedPlaces {
    std::vector<std::pair<std::string, std::size_t>> folders;
    // count files more went into folder; none is no place.
    void add(const std::string& folder, std::size_t count);
    std::size_t total() const;
};

// The last page's account: "Files saved: N", then "The recovered files are saved in FOLDER"
// for one folder (lastFolder when none took a file), or, for several, "... saved in these
// folders:" and a line "FOLDER: count" for each.
std::string savedPlacesText(const SavedPlaces& saved, const std::string& lastFolder);
