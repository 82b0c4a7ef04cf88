#pragma once
// A time as the card stored it: the wall-clock time of the camera or computer that wrote it
// (FAT keeps no zone; exFAT may add its offset from UTC).
#include <cstdint>
#include <optional>
#include <string>

struct CardTime {
    int year = 1980;
    int month = 1;  // 1 to 12
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int centiseconds = 0;                 // FAT's creation time and exFAT keep 10 ms steps
    std::optional<int> utcOffsetMinutes;  // exFAT, where the writer gave it
    bool dateOnly = false;                // FAT's last access: a day

    bool operator==(const CardTime&) const = default;
};

// A FAT date and time field (time 0 with dateOnly for a date alone); tenMs the creation
// time's 10 ms count (0 to 199). Nothing for a date of 0 (not set) or a field out of range.
std::optional<CardTime> fatTime(std::uint16_t date, std::uint16_t time, std::uint8_t tenMs = 0, bool dateOnly = false);

// An exFAT timestamp with its 10 ms count and UTC offset field. Nothing for 0 or a field out
// of range.
std::optional<CardTime> exfatTime(std::uint32_t stamp, std::uint8_t tenMs, std::uint8_t utcOffset);

// "2021-03-04 05:06:08", with ".25" when there are centiseconds and " +01:00" when the offset is
// known; "2021-03-04" for a date alone.
std::string cardTimeText(const CardTime& time);
