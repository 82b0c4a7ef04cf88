#pragma once
// The texts of the scan page's progress labels. The looked-up text is taken as it is
// (never as a format); only the numbers are formatted.
#include <cstdint>
#include <string>
#include <string_view>

// "%@: %.0f/%.0f": text, sectors scanned, block count.
std::string sectorsScannedLabel(std::string_view text, double sectorsScanned, double blockCount);
// "%@:%d": text, bad sectors (no blank after the colon).
std::string badSectorsLabel(std::string_view text, int badSectors);
// "%@: %.0f:%02d": text, whole minutes and seconds of remainingSeconds. A negative or
// non-finite estimate shows as 0:00.
std::string completionLabel(std::string_view text, double remainingSeconds);

// The whole percent of the device that a scan ended at: never 100 short of its end, 0 for a
// device of unknown size.
int percentScanned(double sectorsScanned, std::uint64_t blockCount);

// Remaining time of a scan: ratio = block count / sectors scanned (double, then rounded to
// float); remaining = ratio * elapsed - elapsed. 0 while nothing has been scanned.
double remainingSeconds(double elapsedSeconds, double sectorsScanned, std::uint64_t blockCount);
