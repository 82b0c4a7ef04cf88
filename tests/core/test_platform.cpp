#include <gtest/gtest.h>

#include "platform/version.h"

TEST(PlatformVersion, LinuxReportsTenFifteen) {
    platform::OsVersion v{0, 0};
    ASSERT_TRUE(platform::osVersion(v));
    EXPECT_EQ(v.major, 10);
    EXPECT_EQ(v.minor, 15);
}
