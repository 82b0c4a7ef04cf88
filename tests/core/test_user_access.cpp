#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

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

// The folders made for nobody are made by nobody: the missing levels of one of nobody's own
// folders are nobody's, and nothing is made where nobody may not make a folder.
TEST(UserAccess, FoldersAreMadeWithTheInvokingUsersRights) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const passwd* entry = ::getpwnam("nobody");
    if (!entry) GTEST_SKIP() << "no user nobody";
    const platform::InvokingUser nobody{entry->pw_uid, entry->pw_gid, "nobody", "/", true};
    OpenScratch scratch;
    const fs::path own = scratch.root / "own", closed = scratch.root / "closed", rootsOpen = scratch.root / "roots";
    fs::create_directories(own);
    fs::create_directories(closed / "inside");
    fs::create_directories(rootsOpen);
    ASSERT_EQ(::chown(own.c_str(), nobody.uid, nobody.gid), 0);
    ::chmod(closed.c_str(), 0700);
    ::chmod((closed / "inside").c_str(), 0777);
    ::chmod(rootsOpen.c_str(), 0755);
    std::ofstream(own / "file") << "not a folder";

    int error = -1;
    const fs::path deep = own / "a" / "b" / "c";
    EXPECT_EQ(platform::createFolderAsUser(nobody, deep, error),
              (std::vector<fs::path>{own / "a", own / "a" / "b", deep}));
    EXPECT_EQ(error, 0);
    for (const fs::path& folder : {own / "a", own / "a" / "b", deep}) {
        struct stat status {};
        ASSERT_EQ(::stat(folder.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, nobody.uid) << folder;
        EXPECT_EQ(status.st_gid, nobody.gid) << folder;
    }
    EXPECT_TRUE(platform::createFolderAsUser(nobody, deep, error).empty());
    EXPECT_EQ(error, 0);

    struct Refusal {
        fs::path folder;
        int error;
    };
    for (const Refusal& r : {Refusal{closed / "new", EACCES}, Refusal{closed / "new" / "deeper", EACCES},
                             Refusal{closed / "inside" / "new", EACCES}, Refusal{rootsOpen / "new", EACCES},
                             Refusal{own / "file" / "sub", ENOTDIR}}) {
        SCOPED_TRACE(r.folder);
        EXPECT_TRUE(platform::createFolderAsUser(nobody, r.folder, error).empty());
        EXPECT_EQ(error, r.error);
    }
    EXPECT_EQ(fs::directory_iterator(closed)->path(), closed / "inside");
    EXPECT_TRUE(fs::is_empty(closed / "inside"));
    EXPECT_TRUE(fs::is_empty(rootsOpen));

    // The effective user makes them directly, as their own.
    const platform::InvokingUser root{0, 0, "root", "/root", false};
    EXPECT_EQ(platform::createFolderAsUser(root, closed / "inside" / "x", error),
              std::vector<fs::path>{closed / "inside" / "x"});
    EXPECT_EQ(error, 0);
}
