// The small file helpers of the platform: plain names, whole-file reads, whole writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "file_bytes.h"
#include "platform/plain_name.h"
#include "platform/whole_file.h"
#include "platform/write_all.h"
#include "scratch_dir.h"

using namespace std::string_literals;

TEST(PlainName, OneComponentInsideItsFolder) {
    struct Case {
        std::string name;
        bool plain;
    };
    // The s suffix keeps what follows a NUL. Read as a C string, "ok\0/../x" would end at "ok" and
    // pass as plain, so the check must cover the full length.
    for (const Case& c : {Case{"File0001.JPG", true}, Case{".hidden", true}, Case{"...", true}, Case{"a b", true},
                          Case{"", false}, Case{".", false}, Case{"..", false}, Case{"a/b", false}, Case{"/etc", false},
                          Case{"ok\0/../x"s, false}, Case{"File0001.JPG\0"s, false}})
        EXPECT_EQ(platform::isPlainName(c.name), c.plain) << '"' << c.name << '"';
}

TEST(WholeFile, ReadsEveryByteOrTellsItCannotOpen) {
    scratchDir dir;
    // Holds a NUL and a byte above 127, so a read that stops at either or treats the file as text
    // is caught.
    const std::string content = "first line\n\0binary\xff tail"s;
    std::ofstream(dir / "file", std::ios::binary) << content;
    EXPECT_EQ(platform::readWholeFile(dir / "file"), content);
    std::ofstream(dir / "empty");
    // An empty file gives an empty string, not nullopt, which is kept for a file that cannot be
    // opened.
    EXPECT_EQ(platform::readWholeFile(dir / "empty"), std::string());
    // Successful calls need not reset errno, so it is cleared to prove that the failed read set
    // it.
    errno = 0;
    EXPECT_EQ(platform::readWholeFile(dir / "missing"), std::nullopt);
    EXPECT_EQ(errno, ENOENT);
}

TEST(WriteAll, WritesEverythingOrSaysWhyNot) {
    scratchDir dir;
    const std::string content(3 << 20, 'k');  // larger than one write of most pipes and caches
    const int fd = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::writeAll(fd, content.data(), content.size()), content.size());
    ::close(fd);
    EXPECT_EQ(readFile(dir / "out"), content);

    // A full disk takes nothing: the count says so and errno why.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    // Where /dev/full cannot be opened, this part is passed over without failing.
    if (full >= 0) {
        errno = 0;
        EXPECT_EQ(platform::writeAll(full, content.data(), 4096), 0u);
        EXPECT_EQ(errno, ENOSPC);
        ::close(full);
    }
    errno = 0;
    // -1 is never an open descriptor, so the write fails before any byte.
    EXPECT_EQ(platform::writeAll(-1, content.data(), 1), 0u);
    EXPECT_EQ(errno, EBADF);
}
