// Times as the card stored them: FAT's date and time fields and exFAT's timestamps, checked
// field by field, and their text.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "filesystem/card_time.h"

namespace {

// Packs a date as FAT stores it: years since 1980 from bit 9, month from bit 5, day in the low
// five bits, so 2021-03-04 is 41 << 9 | 3 << 5 | 4 = 0x5264. Nothing is range-checked, which lets
// month 13 or day 0 reach the decoder.
std::uint16_t date(int year, int month, int day) {
    return static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
}
// Seconds are stored halved, so an odd second is rounded down. Hour 24 and minute 60 still fit
// their bits and are left for the decoder to refuse.
std::uint16_t clock(int hour, int minute, int second) {
    return static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
}

std::string text(const std::optional<CardTime>& time) { return time ? cardTimeText(*time) : "none"; }

TEST(CardTime, FatFieldsAndTheirText) {
    struct Case {
        std::uint16_t date, time;
        std::uint8_t tenMs;
        bool dateOnly;
        const char* expected;
    };
    const Case cases[] = {
        {date(2021, 3, 4), clock(5, 6, 8), 0, false, "2021-03-04 05:06:08"},
        {date(2021, 3, 4), clock(5, 6, 8), 150, false, "2021-03-04 05:06:09.50"},  // creation's 10 ms steps
        {date(2021, 3, 4), clock(5, 6, 8), 0, true, "2021-03-04"},                 // last access
        {date(2024, 2, 29), 0, 0, false, "2024-02-29 00:00:00"},
        {date(2100, 2, 29), 0, 0, false, "none"},  // no leap year
        {date(2021, 13, 1), 0, 0, false, "none"},
        {date(2021, 4, 31), 0, 0, false, "none"},
        {date(2021, 4, 0), 0, 0, false, "none"},
        {date(2021, 4, 1), clock(24, 0, 0), 0, false, "none"},
        {date(2021, 4, 1), clock(23, 60, 0), 0, false, "none"},
        {date(2021, 4, 1), 0x1E, 0, false, "none"},  // 60 seconds
        {date(2021, 4, 1), 0, 200, false, "none"},
        {0, clock(5, 6, 8), 0, false, "none"},  // not set
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(fatTime(c.date, c.time, c.tenMs, c.dateOnly)), c.expected)
            << std::hex << c.date << " " << c.time << " " << int{c.tenMs};
    }
}

TEST(CardTime, ExfatTimestampsWithTheirOffsetFromUtc) {
    // The date fills the high half and the time the low half. The date is widened first because an
    // int shifted by 16 would overflow for years from 2044 on.
    const std::uint32_t stamp = std::uint32_t{date(2023, 7, 1)} << 16 | clock(22, 30, 10);
    EXPECT_EQ(text(exfatTime(stamp, 0, 0)), "2023-07-01 22:30:10");  // no offset given
    EXPECT_EQ(text(exfatTime(stamp, 37, 0x80)), "2023-07-01 22:30:10.37 +00:00");
    EXPECT_EQ(text(exfatTime(stamp, 0, 0x80 | 8)), "2023-07-01 22:30:10 +02:00");
    // The low seven bits are a signed count of quarter hours: 0x7C is 124 - 128 = -4, one hour
    // west.
    EXPECT_EQ(text(exfatTime(stamp, 0, 0x80 | 0x7C)), "2023-07-01 22:30:10 -01:00");  // -4 quarters
    EXPECT_EQ(text(exfatTime(stamp, 0, 0x80 | 0x41)), "2023-07-01 22:30:10 -15:45");  // the most west
    EXPECT_EQ(text(exfatTime(0, 0, 0x80)), "none");
    EXPECT_EQ(text(exfatTime(std::uint32_t{date(2023, 2, 30)} << 16, 0, 0)), "none");
}

}  // namespace
