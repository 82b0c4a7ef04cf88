/*
 * Turns scan counters into label text, a remaining time and a percentage. The label functions
 * append formatted numbers to the caller's text, so a percent sign in that text is printed as it
 * stands.
 */
#include "scan/scan_labels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

std::string joined(std::string_view text, const char* numbers) {
    std::string label(text);
    label.append(numbers);
    return label;
}

}  // namespace

std::string sectorsScannedLabel(std::string_view text, double sectorsScanned, double blockCount) {
    char numbers[128];
    std::snprintf(numbers, sizeof numbers, ": %.0f/%.0f", sectorsScanned, blockCount);
    return joined(text, numbers);
}

std::string badSectorsLabel(std::string_view text, int badSectors) {
    char numbers[32];
    std::snprintf(numbers, sizeof numbers, ":%d", badSectors);
    return joined(text, numbers);
}

std::string completionLabel(std::string_view text, double remainingSeconds) {
    // Past the device's end (read errors there add 100 sectors each) the estimate turns
    // negative: nothing is left to wait for.
    if (!std::isfinite(remainingSeconds) || remainingSeconds < 0) remainingSeconds = 0;
    // Truncated first because %.0f rounds to nearest: 119 seconds is 1.98 minutes and would show
    // as 2:59 instead of 1:59.
    const double minutes = std::trunc(remainingSeconds / 60);
    const int seconds = static_cast<int>(std::fmod(remainingSeconds, 60));
    char numbers[128];
    std::snprintf(numbers, sizeof numbers, ": %.0f:%02d", minutes, seconds);
    return joined(text, numbers);
}

double remainingSeconds(double elapsedSeconds, double sectorsScanned, std::uint64_t blockCount) {
    if (sectorsScanned <= 0) return 0;
    // With 250 of 1000 sectors scanned in 30 seconds the ratio is 4, so 4 * 30 - 30 leaves 90
    // seconds.
    const float ratio = static_cast<float>(static_cast<double>(blockCount) / sectorsScanned);
    return ratio * elapsedSeconds - elapsedSeconds;
}

int percentScanned(double sectorsScanned, std::uint64_t blockCount) {
    if (blockCount == 0 || sectorsScanned <= 0) return 0;
    const double total = static_cast<double>(blockCount);
    if (sectorsScanned >= total) return 100;
    // The division can round up to 100 just below the end, so the result is held at 99.
    return std::min(99, static_cast<int>(std::floor(sectorsScanned * 100 / total)));
}
