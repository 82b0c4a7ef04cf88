#include "cli/carve_sink.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "cli/record_output.h"
#include "platform/localized.h"
#include "scan/scan_labels.h"

namespace {

// A few redraws a second are enough to watch and cost nothing next to the reading.
constexpr std::chrono::milliseconds kRedrawInterval{250};
constexpr int kBarWidth = 10;

std::size_t terminalColumns(std::FILE* stream) {
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace

carveSink::carveSink(bool json, std::FILE* out, std::FILE* progress) : json(json), out(out), progress(progress) {}

void carveSink::fileFound(const FoundFileRecord& record) {
    std::lock_guard lock(mutex);
    if (json) {
        found.push_back(record);
        return;
    }
    if (cut) return;
    eraseBar();  // on a terminal the line would else go on behind the bar
    const std::string line = recordLine(record);
    if (std::fwrite(line.data(), 1, line.size(), out) != line.size() || std::fflush(out) != 0) cut = true;
}

void carveSink::filesNamed(const std::vector<FoundFileRecord>& records) {
    std::lock_guard lock(mutex);
    for (const FoundFileRecord& record : records) {
        if (json) {
            // Records come in their numbers' order, from 1 on.
            const auto at = static_cast<std::size_t>(record.number - 1);
            if (record.number > 0 && at < found.size() && found[at].number == record.number) found[at] = record;
            continue;
        }
        if (cut) return;
        eraseBar();
        const std::string line = recordLine(record);
        if (std::fwrite(line.data(), 1, line.size(), out) != line.size() || std::fflush(out) != 0) cut = true;
    }
}

void carveSink::progressChanged(const ScanProgress& state) {
    if (progress == nullptr) return;
    std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    if (progressShown && now - lastDraw < kRedrawInterval) return;
    lastDraw = now;
    drawProgress(state);
}

void carveSink::drawProgress(const ScanProgress& state) {
    const double total = static_cast<double>(state.blockCount);
    const double fraction = total > 0 ? std::clamp(state.sectorsScanned / total, 0.0, 1.0) : 0.0;
    const int filled = static_cast<int>(fraction * kBarWidth);
    std::string line = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, ' ') + "] ";
    // The longest, the sector count, last: a narrow terminal cuts only its end.
    line += completionLabel(platform::localized("est_completion"), state.remainingSeconds) + "  ";
    line += badSectorsLabel(platform::localized("bad_sectors"), state.badSectors) + "  ";
    line += sectorsScannedLabel(platform::localized("sectors_scanned"), state.sectorsScanned, total);
    // One line that never wraps, or the carriage return would not get back to its start.
    line.resize(std::min(line.size(), terminalColumns(progress) - 1));
    std::fprintf(progress, "\r%s\x1b[K", line.c_str());
    std::fflush(progress);
    progressShown = true;
}

void carveSink::clearProgress() {
    std::lock_guard lock(mutex);
    eraseBar();
}

void carveSink::eraseBar() {
    if (!progressShown) return;
    std::fprintf(progress, "\r\x1b[K");
    std::fflush(progress);
    progressShown = false;
}

void barClearingDiagnostics::out(std::string_view text) {
    sink.clearProgress();
    next.out(text);
}

void barClearingDiagnostics::err(std::string_view text) {
    sink.clearProgress();
    next.err(text);
}

void barClearingDiagnostics::log(std::string_view line) {
    sink.clearProgress();
    next.log(line);
}
