/*
 * Gathers scan reports under one mutex until take moves them out as a batch. Progress, maximum and
 * failure keep the latest value, while both record lists grow.
 */
#include "scan/scan_mailbox.h"

void scanMailbox::scanStarted(double maximum) {
    std::lock_guard lock(mutex);
    pending.progressMaximum = maximum;
}

void scanMailbox::progressChanged(const ScanProgress& progress) {
    std::lock_guard lock(mutex);
    pending.progress = progress;
}

void scanMailbox::fileFound(const FoundFileRecord& record) {
    std::lock_guard lock(mutex);
    pending.records.push_back(record);
}

void scanMailbox::filesNamed(const std::vector<FoundFileRecord>& records) {
    std::lock_guard lock(mutex);
    pending.named.insert(pending.named.end(), records.begin(), records.end());
}

void scanMailbox::carvingFailed(const CarvingFailure& failure) {
    std::lock_guard lock(mutex);
    pending.failure = failure;
}

scanMailbox::Contents scanMailbox::take() {
    std::lock_guard lock(mutex);
    Contents taken = std::move(pending);
    // A moved-from optional still counts as filled, so without this reset the next take would
    // report old progress again.
    pending = {};
    return taken;
}
