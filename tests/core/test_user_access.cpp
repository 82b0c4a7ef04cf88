#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/user_access.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// A folder that every user can pass through, for the folders that nobody is to reach.
struct OpenScratch {
    fs::path root;
    OpenScratch() {
        char name[] = "/tmp/kelvarion-access-XXXXXX";
        root = ::mkdtemp(name);
        ::chmod(root.c_str(), 0755);
    }
    ~OpenScratch() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

}  // namespace

// Checked as the user nobody, a second real user, from the root test process.
TEST(UserAccess, TheSystemDecidesAsTheInvokingUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const passwd* entry = ::getpwnam("nobody");
    if (!entry) GTEST_SKIP() << "no user nobody";
    const platform::InvokingUser nobody{entry->pw_uid, entry->pw_gid, "nobody", "/", true};
    OpenScratch scratch;

    const fs::path own = scratch.root / "own", closed = scratch.root / "closed", readOnly = scratch.root / "readonly";
    fs::create_directories(own);
    fs::create_directories(closed / "inside");
    fs::create_directories(readOnly);
    ASSERT_EQ(::chown(own.c_str(), nobody.uid, nobody.gid), 0);
    ASSERT_EQ(::chown(readOnly.c_str(), nobody.uid, nobody.gid), 0);
    ::chmod(closed.c_str(), 0700);  // root's, closed to others
    ::chmod((closed / "inside").c_str(), 0777);
    ::chmod(readOnly.c_str(), 0555);
    fs::create_directory_symlink(closed / "inside", scratch.root / "link");

    EXPECT_EQ(platform::userFolderAccess(nobody, own), 0);
    EXPECT_EQ(platform::userFolderAccess(nobody, closed), EACCES);
    // Open itself, but on the way through a closed folder: refused, link or not.
    EXPECT_EQ(platform::userFolderAccess(nobody, closed / "inside"), EACCES);
    EXPECT_EQ(platform::userFolderAccess(nobody, scratch.root / "link"), EACCES);
    EXPECT_EQ(platform::userFolderAccess(nobody, readOnly), EACCES);
    EXPECT_EQ(platform::userFolderAccess(nobody, scratch.root / "missing"), ENOENT);

    // Root itself may use them all; the test file is gone afterwards.
    const platform::InvokingUser root{0, 0, "root", "/root", false};
    EXPECT_EQ(platform::userFolderAccess(root, closed / "inside"), 0);
    EXPECT_TRUE(fs::is_empty(closed / "inside"));
    EXPECT_TRUE(fs::is_empty(own));
}
