#pragma once
// Collects what the scan's threads report until the window's main thread takes it: the
// hand-over between a scan and a window that may touch its widgets from one thread only.
#include <mutex>
#include <optional>
#include <vector>

#include "scan/scan_sink.h"

class scanMailbox : public ScanSink {
public:
    struct Contents {
        std::optional<double> progressMaximum;
        std::optional<ScanProgress> progress;  // the latest
        std::vector<FoundFileRecord> records;  // every one, in the order reported
        std::vector<FoundFileRecord> named;    // records reported before, with their names on the card
        std::optional<CarvingFailure> failure;
    };

    void scanStarted(double progressMaximum) override;
    void progressChanged(const ScanProgress& progress) override;
    void fileFound(const FoundFileRecord& record) override;
    void filesNamed(const std::vector<FoundFileRecord>& records) override;
    void carvingFailed(const CarvingFailure& failure) override;

    // Everything reported since the last take; the mailbox is then empty.
    Contents take();

private:
    std::mutex mutex;
    Contents pending;
};
