/*
 * Checks that expandHome replaces a tilde with the given home only when it stands alone or before
 * a slash at the start; other text, even a trailing slash, comes back unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/home_path.h"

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
