#pragma once
// Whose the files are that the program makes for a user. When the program runs elevated for
// a user, the files it makes for that user are given to them; otherwise nothing is changed.
#include <sys/types.h>

namespace platform {

struct FileOwner {
    bool change = false;  // give the files to uid/gid
    uid_t uid = 0;
    gid_t gid = 0;
};

// The invoking user when the program runs elevated for someone other than the effective
// user; no change otherwise.
FileOwner ownerForInvokingUser();

// File systems without owners (FAT, exFAT) refuse a change of owner with these errors; their
// files belong to whoever the volume was mounted for, so the work goes on.
bool ownershipUnsupported(int err);

// The permissions of a file the program saves for the user: what the process's umask leaves
// of 0666 (0644 with the usual 022), as the user's own programs make their files. The umask
// is read from /proc/self/status, since asking umask(2) would change it for every thread
// for a moment; 022 where it cannot be read.
mode_t savedFileMode();

}  // namespace platform
