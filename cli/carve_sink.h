#pragma once
// What kelvarion-carve does with the scan's reports: each found file becomes a line on
// standard output at once (or waits for the JSON document), and a progress bar is
// redrawn on standard error when that is a terminal. Found files and progress come from
// different threads of the scan: one lock keeps the two streams' lines whole.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/diagnostics.h"
#include "scan/scan_sink.h"

class carveSink : public ScanSink {
public:
    // out: the results; progress: where the bar goes, or null for none.
    carveSink(bool json, std::FILE* out, std::FILE* progress);

    void progressChanged(const ScanProgress& progress) override;
    void fileFound(const FoundFileRecord& record) override;
    // The list gets each named file's line again, now with its name on the card; the JSON
    // document's records are replaced.
    void filesNamed(const std::vector<FoundFileRecord>& records) override;

    // Removes the bar so that the summary starts on a clean line.
    void clearProgress();

    // True once a line could not be written to out (a closed pipe, a full disk): from
    // then on no more are tried, and the list is incomplete.
    bool listCut() const { return cut; }

    // The records for the JSON document (lines are written at once and not kept); to be
    // read once the scan has returned.
    const std::vector<FoundFileRecord>& records() const { return found; }

private:
    void drawProgress(const ScanProgress& progress);
    void eraseBar();

    std::mutex mutex;  // guards the streams and everything below
    bool json;
    std::FILE* out;
    std::FILE* progress;
    bool progressShown = false;
    bool cut = false;
    std::chrono::steady_clock::time_point lastDraw{};
    std::vector<FoundFileRecord> found;
};

// Diagnostics that first take the progress bar away, so that every message of the device
// layer and the scan gets a line of its own.
class barClearingDiagnostics : public platform::Diagnostics {
public:
    barClearingDiagnostics(carveSink& sink, platform::Diagnostics& next) : sink(sink), next(next) {}
    void out(std::string_view text) override;
    void err(std::string_view text) override;
    void log(std::string_view line) override;

private:
    carveSink& sink;
    platform::Diagnostics& next;
};
