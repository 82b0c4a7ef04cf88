/*
 * Checks how the invoking user is worked out from PKEXEC_UID, SUDO_UID, SUDO_GID, HOME and the
 * process's ids. Three of the tests hand these sources to invokingUserFrom as plain values, so
 * they need no special rights; the last sets real environment variables for invokingUser and runs
 * only as root. Expected names, ids and homes come from the machine's user database, since they
 * differ between systems.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/invoking_user.h"

namespace {

// A uid that the user database does not know.
std::string unknownUid() {
    // The start value is arbitrary: the loop climbs until getpwuid finds no entry, so the result
    // is unknown on this machine too.
    uid_t uid = 54321;
    while (getpwuid(uid)) ++uid;
    return std::to_string(uid);
}

}  // namespace

// Who the user is, from pkexec's and sudo's variables and the process's own ids. The named
// user comes with their database home: $HOME belongs to root under pkexec and sudo.
TEST(InvokingUser, PkexecOrSudoNamesTheUserOnlyForARootProcess) {
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // The fields are copied at once because getpwnam and getpwuid may return the same static
    // record, which the lookup of root below would overwrite.
    const uid_t nobodyUid = nobody->pw_uid;
    const gid_t nobodyGid = nobody->pw_gid;
    const std::string nobodyHome = nobody->pw_dir;
    // Must outlive the cases, which keep only pointers from n.c_str().
    const std::string n = std::to_string(nobodyUid);
    const passwd* root = getpwuid(0);
    ASSERT_NE(root, nullptr);
    const std::string rootHome = root->pw_dir;

    struct Case {
        const char* what;
        const char* pkexecUid;
        const char* sudoUid;
        const char* sudoGid;
        // Kept apart because they decide different things: with real uid 0 and effective uid
        // nobody, the variable still names the user, but elevated is false.
        uid_t realUid, effectiveUid;
        uid_t uid;
        gid_t gid;
        std::string name, home;
        // True only where a root process acts for a named user other than root; PKEXEC_UID or
        // SUDO_UID of 0 gives false.
        bool elevated;
    };
    // The home tells which path was taken: a user named by a variable has the database home, while
    // a fallback to the real user has /env/home. With PKEXEC_UID "abc" the result is root with
    // /env/home, although SUDO_UID is valid.
    const Case cases[] = {
        {"pkexec", n.c_str(), nullptr, nullptr, 0, 0, nobodyUid, nobodyGid, "nobody", nobodyHome, true},
        {"sudo with its group", nullptr, n.c_str(), "100", 0, 0, nobodyUid, 100, "nobody", nobodyHome, true},
        {"sudo, no group", nullptr, n.c_str(), nullptr, 0, 0, nobodyUid, nobodyGid, "nobody", nobodyHome, true},
        {"sudo, a group that is no number", nullptr, n.c_str(), "users", 0, 0, nobodyUid, nobodyGid, "nobody",
         nobodyHome, true},
        {"pkexec wins over sudo", "0", n.c_str(), nullptr, 0, 0, 0, 0, "root", rootHome, false},
        {"an unusable PKEXEC_UID is not replaced by sudo's", "abc", n.c_str(), nullptr, 0, 0, 0, 0, "root", "/env/home",
         false},
        {"sudo from root", nullptr, "0", "0", 0, 0, 0, 0, "root", rootHome, false},
        {"a user's own process believes neither", "0", "0", "0", nobodyUid, nobodyUid, nobodyUid, 4242, "nobody",
         "/env/home", false},
        {"named, but without root's rights", n.c_str(), nullptr, nullptr, 0, nobodyUid, nobodyUid, nobodyGid, "nobody",
         nobodyHome, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A real user other than root gets group 4242, so a gid taken from the process cannot be
        // mistaken for one from the database.
        const platform::InvokingUserSources given{
            c.pkexecUid, c.sudoUid, c.sudoGid, "/env/home", c.realUid, c.realUid ? 4242u : 0u, c.effectiveUid};
        const platform::InvokingUser user = platform::invokingUserFrom(given);
        EXPECT_EQ(user.uid, c.uid);
        EXPECT_EQ(user.gid, c.gid);
        EXPECT_EQ(user.name, c.name);
        EXPECT_EQ(user.home, c.home);
        EXPECT_EQ(user.elevated, c.elevated);
    }
}

TEST(InvokingUser, UnusableUidsFallBackToTheRealUser) {
    const std::string unknown = unknownUid();
    for (const char* variable : {"PKEXEC_UID", "SUDO_UID"}) {
        // Signs, blanks, a trailing newline and hexadecimal must fail although C's number parsers
        // accept some of them. 4294967295 is (uid_t)-1, which is no user, 99999999999 does not fit
        // 32 bits, and the last value is a proper number without a user.
        for (const char* value : {"", "abc", "12a", "-1", "+0", " 0", "0 ", "65534\n", "0x10", "4294967295",
                                  "99999999999", unknown.c_str()}) {
            SCOPED_TRACE(std::string(variable) + "=\"" + value + "\"");
            // SUDO_GID is usable here, yet gid 0 is expected below: the group counts only together
            // with an accepted SUDO_UID.
            platform::InvokingUserSources given{nullptr, nullptr, "65534", "/env/home", 0, 0, 0};
            (std::string(variable) == "PKEXEC_UID" ? given.pkexecUid : given.sudoUid) = value;
            const auto user = platform::invokingUserFrom(given);
            EXPECT_FALSE(user.elevated);
            EXPECT_EQ(user.uid, 0u);
            EXPECT_EQ(user.gid, 0u);
            EXPECT_EQ(user.name, "root");
            EXPECT_EQ(user.home, "/env/home");
        }
    }
}

TEST(InvokingUser, HomeComesFromEnvironmentOnlyWhenSet) {
    const passwd* me = getpwuid(getuid());
    ASSERT_NE(me, nullptr);
    const std::string databaseHome = me->pw_dir;
    const auto homeFrom = [](const char* home) {
        return platform::invokingUserFrom({nullptr, nullptr, nullptr, home, getuid(), getgid(), geteuid()}).home;
    };
    EXPECT_EQ(homeFrom("/some/where"), "/some/where");
    EXPECT_EQ(homeFrom(nullptr), databaseHome);
    EXPECT_EQ(homeFrom(""), databaseHome);
}

TEST(InvokingUser, ReadsPkexecAndSudoFromTheEnvironment) {
    if (getuid() != 0 || geteuid() != 0) GTEST_SKIP() << "only a root process believes the variables";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t nobodyUid = nobody->pw_uid;
    // A test run started through sudo has these set already.
    unsetenv("SUDO_UID");
    unsetenv("SUDO_GID");
    ASSERT_EQ(setenv("PKEXEC_UID", std::to_string(nobodyUid).c_str(), 1), 0);
    const auto byPkexec = platform::invokingUser();
    // Has to go before the sudo half, since PKEXEC_UID wins over SUDO_UID.
    unsetenv("PKEXEC_UID");
    ASSERT_EQ(setenv("SUDO_UID", std::to_string(nobodyUid).c_str(), 1), 0);
    ASSERT_EQ(setenv("SUDO_GID", "4242", 1), 0);
    const auto bySudo = platform::invokingUser();
    unsetenv("SUDO_UID");
    unsetenv("SUDO_GID");
    EXPECT_TRUE(byPkexec.elevated);
    EXPECT_EQ(byPkexec.uid, nobodyUid);
    EXPECT_TRUE(bySudo.elevated);
    EXPECT_EQ(bySudo.uid, nobodyUid);
    EXPECT_EQ(bySudo.gid, 4242u);
    EXPECT_FALSE(platform::invokingUser().elevated);
}
