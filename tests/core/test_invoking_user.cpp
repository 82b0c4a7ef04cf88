#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <string>

#include "platform/invoking_user.h"

namespace {

// A uid that the user database does not know.
std::string unknownUid() {
    uid_t uid = 54321;
    while (getpwuid(uid)) ++uid;
    return std::to_string(uid);
}

}  // namespace

TEST(InvokingUser, PkexecUidNamesTheUserWithTheirOwnHome) {
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::string uid = std::to_string(nobody->pw_uid);
    const std::string expectedHome = nobody->pw_dir;
    const gid_t expectedGid = nobody->pw_gid;

    const auto user = platform::invokingUserFrom(uid.c_str(), "/root-home-from-env");
    EXPECT_TRUE(user.elevated);
    EXPECT_EQ(user.uid, static_cast<uid_t>(std::stoul(uid)));
    EXPECT_EQ(user.gid, expectedGid);
    EXPECT_EQ(user.name, "nobody");
    EXPECT_EQ(user.home, expectedHome);  // $HOME belongs to root under pkexec
}

TEST(InvokingUser, InvalidPkexecUidFallsBackToTheCurrentUser) {
    const passwd* me = getpwuid(getuid());
    ASSERT_NE(me, nullptr);
    const std::string myName = me->pw_name;
    const std::string unknown = unknownUid();
    for (const char* value :
         {"", "abc", "12a", "-1", "+0", " 0", "0 ", "65534\n", "0x10", "4294967295", "99999999999", unknown.c_str()}) {
        SCOPED_TRACE(std::string("PKEXEC_UID=\"") + value + "\"");
        const auto user = platform::invokingUserFrom(value, "/env/home");
        EXPECT_FALSE(user.elevated);
        EXPECT_EQ(user.uid, getuid());
        EXPECT_EQ(user.gid, getgid());
        EXPECT_EQ(user.name, myName);
        EXPECT_EQ(user.home, "/env/home");
    }
}

TEST(InvokingUser, HomeComesFromEnvironmentOnlyWhenSet) {
    const passwd* me = getpwuid(getuid());
    ASSERT_NE(me, nullptr);
    const std::string databaseHome = me->pw_dir;
    EXPECT_EQ(platform::invokingUserFrom(nullptr, "/some/where").home, "/some/where");
    EXPECT_EQ(platform::invokingUserFrom(nullptr, nullptr).home, databaseHome);
    EXPECT_EQ(platform::invokingUserFrom(nullptr, "").home, databaseHome);
}

TEST(InvokingUser, ReadsPkexecUidFromTheEnvironment) {
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t nobodyUid = nobody->pw_uid;
    ASSERT_EQ(setenv("PKEXEC_UID", std::to_string(nobodyUid).c_str(), 1), 0);
    const auto elevated = platform::invokingUser();
    unsetenv("PKEXEC_UID");
    EXPECT_TRUE(elevated.elevated);
    EXPECT_EQ(elevated.uid, nobodyUid);
    EXPECT_FALSE(platform::invokingUser().elevated);
}
