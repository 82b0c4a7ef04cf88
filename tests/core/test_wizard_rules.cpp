// The window program's rules that need no window: the destination folder (its default, its
// text, where the picker opens).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/home_path.h"
#include "results/destination.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

TEST(Destination, DefaultForAMinute) {
    const char* oldTz = std::getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 17;
    when.tm_hour = 14;
    when.tm_min = 5;
    when.tm_sec = 59;
    EXPECT_EQ(defaultDestination("/Users/ann", timegm(&when)), "/Users/ann/Documents/Kelvarion/202612171405/");
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(Destination, TextToFolder) {
    struct Case {
        const char* text;
        const char* folder;
    };
    for (Case c : {Case{"~", "/home/ann"}, Case{"~/Pictures//Saved/./2024/", "/home/ann/Pictures/Saved/2024"},
                   Case{"~bob/x", "~bob/x"}, Case{"/data/~/x", "/data/~/x"}, Case{"/a/b/../c", "/a/c"}, Case{"/", "/"},
                   Case{"/tmp/%@/%d", "/tmp/%@/%d"}})
        EXPECT_EQ(standardisePath(platform::expandHome(c.text, "/home/ann")).string(), c.folder) << c.text;
}

// The folder picker opens on the destination or the nearest folder of it that exists,
// else in the home: never in the working folder.
TEST(Destination, PickerStartFolder) {
    scratchDir dir;
    const fs::path home = dir.path() / "home";
    fs::create_directories(home / "Pictures");
    EXPECT_EQ(pickerStartFolder((home / "Pictures").string() + "/", home), home / "Pictures");
    EXPECT_EQ(pickerStartFolder((home / "Pictures" / "not yet" / "made").string(), home), home / "Pictures");
    EXPECT_EQ(pickerStartFolder("~/Pictures", home), home / "Pictures");
    EXPECT_EQ(pickerStartFolder("relative/folder", home), home);
    EXPECT_EQ(pickerStartFolder("", home), home);
}
