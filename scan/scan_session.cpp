/*
 * Opens the chosen source, then runs the carving loop on it with the read policy picked at opening
 * and the caller's store.
 */
#include "scan/scan_session.h"

#include <cerrno>

std::optional<ScanSource> openScanSource(const ScanChoice& choice, diskProcs& dProcs, SourceProblem& problem) {
    // Cleared so that a refusal which sets no errno is reported as 0, not as some earlier call's
    // error.
    errno = 0;
    const int fd = dProcs.driveOpen(choice.source);
    if (fd < 0) {
        problem = SourceProblem{choice.source, errno};
        return std::nullopt;
    }
    ScanSource source;
    source.fd = fd;
    source.policy = chosenReadPolicy(choice.read, source.settingProblem);
    return source;
}

ScanOutcome runScan(const ScanChoice& choice, const ScanSource& source, CarvingStore store, ScanFlags& flags,
                    ScanSink& sink, diskProcs& dProcs, const TaskHandle& task) {
    carvingLoop loop(choice.types, flags, sink, dProcs, dProcs.diagnostics(), std::move(store));
    loop.useEnds(choice.ends);
    if (choice.writers) loop.useWriters(*choice.writers);
    loop.useReadPolicy(source.policy);
    return loop.searchWait(ScanArgument{source.fd}, task);
}
