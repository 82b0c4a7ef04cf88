#pragma once
// The user on whose behalf the program works. When the program runs elevated through
// pkexec this is the user who asked for the rights (PKEXEC_UID), not root: the default
// destination lies in their home, the files and folders made for them are theirs, and
// the browser and file viewer run in their name.
#include <sys/types.h>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

struct InvokingUser {
    uid_t uid = 0;
    gid_t gid = 0;               // the user's primary group
    std::string name;            // login name; empty when the user database has no entry
    std::filesystem::path home;  // home folder
    bool elevated = false;       // named by PKEXEC_UID (the program runs with pkexec's rights)
};

// From the environment: PKEXEC_UID when it is all digits and names a known user, else
// the current (real) user with $HOME as home when set, else the user database's home.
InvokingUser invokingUser();

// The same decision on given values (nullptr = variable not set), for callers and tests
// that must not depend on the process environment.
InvokingUser invokingUserFrom(const char* pkexecUid, const char* home);

// The user's groups for a program started in their name: the primary group and every
// group that lists them.
std::vector<gid_t> groupsOf(const InvokingUser& user);

// Takes on a user's identity (groups, then gid, then uid: each later step gives up the
// right that the earlier ones need) and checks that nothing of the
// old one is left. Only async-signal-safe calls: for a child between fork and exec.
bool becomeUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups);

}  // namespace platform
