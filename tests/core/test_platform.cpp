#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/home_path.h"
#include "platform/version.h"

TEST(PlatformVersion, LinuxReportsTenFifteen) {
    platform::OsVersion v{0, 0};
    ASSERT_TRUE(platform::osVersion(v));
    EXPECT_EQ(v.major, 10);
    EXPECT_EQ(v.minor, 15);
}

TEST(ExpandHome, ExpandsOnlyALeadingTilde) {
    const std::filesystem::path home = "/home/ann";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"~", "/home/ann"},
        {"~/Pictures/Saved", "/home/ann/Pictures/Saved"},
        {"~bob/x", "~bob/x"},
        {"/media/card/~/x", "/media/card/~/x"},
        {"/home/ann/Documents/Kelvarion/202612171405/", "/home/ann/Documents/Kelvarion/202612171405/"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(platform::expandHome(text, home), expected) << text;
}
