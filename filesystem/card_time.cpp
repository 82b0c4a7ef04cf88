/*
 * Decodes packed FAT and exFAT timestamps into CardTime and prints them. Both decoders go through
 * fromFields, which rejects an unset date or a field out of range, and then add what is their own:
 * the date-only mark or the UTC offset.
 */
#include "filesystem/card_time.h"

#include <cstdio>
#include <cstdlib>

namespace {

int daysIn(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// The date and time fields the two file systems share: year from 1980 in 7 bits, month, day;
// hours, minutes, seconds in 2 s steps.
std::optional<CardTime> fromFields(std::uint16_t date, std::uint16_t time, std::uint8_t tenMs) {
    if (date == 0) return std::nullopt;
    CardTime t;
    t.year = 1980 + (date >> 9);
    t.month = (date >> 5) & 0x0F;
    t.day = date & 0x1F;
    t.hour = time >> 11;
    t.minute = (time >> 5) & 0x3F;
    t.second = (time & 0x1F) * 2;
    // The month is tested before daysIn runs, because daysIn indexes its table with month - 1.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > daysIn(t.year, t.month)) return std::nullopt;
    if (t.hour > 23 || t.minute > 59 || t.second > 58 || tenMs > 199) return std::nullopt;
    // The count reaches 199 because it also carries the odd second: a field of 4 gives 8 s, and a
    // count of 125 makes that 9 s and 25 centiseconds.
    t.second += tenMs / 100;
    t.centiseconds = tenMs % 100;
    return t;
}

}  // namespace

std::optional<CardTime> fatTime(std::uint16_t date, std::uint16_t time, std::uint8_t tenMs, bool dateOnly) {
    // A zero time passes the range checks, so leftover time bits cannot reject a date alone.
    auto t = fromFields(date, dateOnly ? 0 : time, dateOnly ? 0 : tenMs);
    if (t) t->dateOnly = dateOnly;
    return t;
}

std::optional<CardTime> exfatTime(std::uint32_t stamp, std::uint8_t tenMs, std::uint8_t utcOffset) {
    if (stamp == 0) return std::nullopt;
    auto t = fromFields(static_cast<std::uint16_t>(stamp >> 16), static_cast<std::uint16_t>(stamp & 0xFFFF), tenMs);
    // Bit 7 says the offset is present. 0x84 gives 4 quarters, +60 minutes; 0xFC gives 124 - 128 =
    // -4, -60 minutes.
    if (t && (utcOffset & 0x80)) {
        // 7 bits, signed, in quarters of an hour.
        const int quarters = (utcOffset & 0x40) ? static_cast<int>(utcOffset & 0x7F) - 128 : utcOffset & 0x7F;
        t->utcOffsetMinutes = quarters * 15;
    }
    return t;
}

std::string cardTimeText(const CardTime& t) {
    char text[48];
    if (t.dateOnly) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
        return text;
    }
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    std::string result = text;
    if (t.centiseconds != 0) {
        std::snprintf(text, sizeof text, ".%02d", t.centiseconds);
        result += text;
    }
    if (t.utcOffsetMinutes) {
        // The sign is printed separately, so -30 minutes comes out as -00:30.
        const int minutes = std::abs(*t.utcOffsetMinutes);
        std::snprintf(text, sizeof text, " %c%02d:%02d", *t.utcOffsetMinutes < 0 ? '-' : '+', minutes / 60,
                      minutes % 60);
        result += text;
    }
    return result;
}
