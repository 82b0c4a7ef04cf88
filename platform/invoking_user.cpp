/*
 * Decides for whom the process works, and provides the steps for taking on that identity. The ids
 * named by pkexec or sudo are parsed strictly and must be found in the user database; otherwise
 * the real user is taken. The resulting name and gid feed the group lookup, whose list is meant to
 * be fetched before a fork, because becomeUser may only make system calls.
 */
#include "platform/invoking_user.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

namespace {

struct PasswdEntry {
    uid_t uid;
    gid_t gid;
    std::string name;
    std::string home;
};

std::optional<PasswdEntry> lookUp(uid_t uid) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit; 16384 is then a first guess, doubled below
    // while the call reports ERANGE.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
    if (!found) return std::nullopt;
    // The strings are copied because found's pointers lead into buffer, which ends with this call.
    return PasswdEntry{found->pw_uid, found->pw_gid, found->pw_name ? found->pw_name : "",
                       found->pw_dir ? found->pw_dir : ""};
}

// A uid or gid written in decimal digits only (no sign, no space), within uid_t's range.
std::optional<uid_t> parseId(std::string_view text) {
    // The largest 32-bit value, 4294967295, has ten digits, so longer text cannot fit and value
    // cannot overflow.
    if (text.empty() || text.size() > 10) return std::nullopt;
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // (uid_t)-1 means "no user" (and (gid_t)-1 "no group") to the system calls that take one.
    if (value >= static_cast<unsigned long long>(static_cast<uid_t>(-1))) return std::nullopt;
    return static_cast<uid_t>(value);
}

}  // namespace

InvokingUser invokingUserFrom(const InvokingUserSources& given) {
    // The user that pkexec or sudo names, and their group when sudo names it.
    std::optional<uid_t> namedUid;
    std::optional<gid_t> namedGid;
    if (given.realUid == 0) {
        // A PKEXEC_UID that is set but invalid does not fall back to SUDO_UID; the real user is
        // taken instead.
        if (given.pkexecUid) {
            namedUid = parseId(given.pkexecUid);
        } else if (given.sudoUid) {
            namedUid = parseId(given.sudoUid);
            if (given.sudoGid) namedGid = parseId(given.sudoGid);
        }
    }
    if (namedUid) {
        if (auto entry = lookUp(*namedUid)) {
            const bool elevated = given.effectiveUid == 0 && entry->uid != 0;
            // A missing or invalid SUDO_GID leaves namedGid empty, and the database's primary
            // group is used.
            return {entry->uid, namedGid.value_or(entry->gid), entry->name, entry->home, elevated};
        }
    }
    // On this path elevated keeps its default of false.
    InvokingUser user;
    user.uid = given.realUid;
    user.gid = given.realGid;
    if (auto entry = lookUp(user.uid)) {
        user.name = entry->name;
        user.home = entry->home;
    }
    // An empty $HOME counts as not set, so the database's home stays.
    if (given.home && *given.home) user.home = given.home;
    if (user.home.empty()) user.home = "/";
    return user;
}

std::vector<gid_t> groupsOf(const InvokingUser& user) {
    // Without a login name there is nothing to look up in the group database.
    if (user.name.empty()) return {user.gid};
    std::vector<gid_t> groups(32);
    int count = static_cast<int>(groups.size());
    while (getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0) {
        // A failed call leaves the needed number in count; taking at least double the old size
        // makes sure that each retry has more room.
        groups.resize(std::max<size_t>(count, groups.size() * 2));
        count = static_cast<int>(groups.size());
    }
    groups.resize(count);
    return groups;
}

bool becomeUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
    if (setgroups(groups.size(), groups.data()) != 0) return false;
    if (setgid(gid) != 0) return false;
    if (setuid(uid) != 0) return false;
    // Real and effective ids are both compared. No call has failed at this point, so errno is set
    // by hand.
    if (getuid() != uid || geteuid() != uid || getgid() != gid || getegid() != gid) {
        errno = EPERM;
        return false;
    }
    return true;
}

InvokingUser invokingUser() {
    return invokingUserFrom({std::getenv("PKEXEC_UID"), std::getenv("SUDO_UID"), std::getenv("SUDO_GID"),
                             std::getenv("HOME"), ::getuid(), ::getgid(), ::geteuid()});
}

}  // namespace platform
