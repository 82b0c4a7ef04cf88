#pragma once
// The user on whose behalf the program works. When the program runs elevated through
// pkexec or sudo this is the user who asked for the rights (PKEXEC_UID, else SUDO_UID and
// SUDO_GID), not root: the default destination lies in their home, the files and folders
// made for them are theirs, and the browser, the file viewer and the preview helper run in
// their name.
#include <sys/types.h>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

struct InvokingUser {
    uid_t uid = 0;
    gid_t gid = 0;               // the user's primary group (SUDO_GID when sudo names it)
    std::string name;            // login name; empty when the user database has no entry
    std::filesystem::path home;  // home folder
    // The program runs elevated: with root's rights (effective uid 0) for this user, who
    // is not root and was named by pkexec or sudo. Whatever the program does for them it
    // does with their rights, never with root's.
    bool elevated = false;
};

// What the decision is made from: the elevation commands' variables and $HOME (nullptr =
// not set), and the process's own ids.
struct InvokingUserSources {
    const char* pkexecUid = nullptr;
    const char* sudoUid = nullptr;
    const char* sudoGid = nullptr;
    const char* home = nullptr;
    uid_t realUid = 0;
    gid_t realGid = 0;
    uid_t effectiveUid = 0;
};

// Only a process whose real uid is root believes the variables (anyone can set them for a
// program of their own): PKEXEC_UID when it is there, else SUDO_UID (with SUDO_GID as the
// group when it is valid), each all digits and a user that the user database knows, who is
// then taken with their database home. Otherwise the real user, with $HOME as home when
// set, else the database's.
InvokingUser invokingUserFrom(const InvokingUserSources& given);

// The same for this process: its environment and ids.
InvokingUser invokingUser();

// The user's groups for a program started in their name: the primary group and every
// group that lists them.
std::vector<gid_t> groupsOf(const InvokingUser& user);

// Takes on a user's identity (groups, then gid, then uid: each later step gives up the
// right that the earlier ones need) and checks that nothing of the
// old one is left. Only async-signal-safe calls: for a child between fork and exec.
bool becomeUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups);

}  // namespace platform
