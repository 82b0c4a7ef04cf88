/*
 * Runs one imaging job from opening the source to the exit status. openImagingSession gives either
 * a session (descriptors, geometry, map and target) or a refusal; copyToImage then works with it
 * until it ends, and its outcome picks the closing message. Both descriptors are closed before the
 * result is told, because a failing close of the image turns even a finished copy into a failure.
 */
#include "cli/image_command.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <iostream>

#include "cli/carver_words.h"
#include "cli/exit_status.h"
#include "devices/disk_procs.h"
#include "imaging/imaging_session.h"
#include "platform/diagnostics.h"

namespace {

// Rounds up, so that a partly covered sector still counts: with 512-byte blocks 513 bytes give 2,
// and 0 bytes give 0. blockSize must not be zero.
std::string sectors(std::uint64_t bytes, std::uint32_t blockSize) {
    return std::to_string((bytes + blockSize - 1) / blockSize);
}

// One line on a terminal, redrawn in place.
void drawProgress(const ImagingProgress& p) {
    // An empty source counts as 100% copied, which also avoids dividing by zero.
    const double percent =
        p.totalBytes ? 100.0 * static_cast<double>(p.finishedBytes) / static_cast<double>(p.totalBytes) : 100;
    std::fprintf(stderr, "\rImaging, pass %d: %5.1f%% copied, %" PRIu64 " bytes bad, %" PRIu64 " bytes to try", p.pass,
                 percent, p.badBytes, p.leftBytes);
    // A negative estimate means there is none, and no time is shown. 3725 seconds come out as
    // 1:02:05.
    if (p.secondsLeft >= 0) {
        const auto s = static_cast<long long>(p.secondsLeft);
        std::fprintf(stderr, ", %lld:%02lld:%02lld left", s / 3600, s / 60 % 60, s % 60);
    }
    // Erases what is left of the previous line when the new one is shorter.
    std::fprintf(stderr, "\x1b[K");
    std::fflush(stderr);
}

}  // namespace

int imageSource(const CarveArguments& args, const std::atomic<bool>& keepGoing) {
    diskProcs dProcs(platform::stderrDiagnostics());
    const std::string source = args.source.string();
    ImagingProblem problem;
    auto session =
        openImagingSession({source, args.image, args.map, {args.retries, args.badAreaSeconds}}, dProcs, problem);
    if (!session) {
        if (problem.refusal == ImagingRefusal::sourceNotOpened) return badInput(unreadableSource(source));
        if (problem.refusal == ImagingRefusal::notImageable)
            return badInput("SOURCE " + source + " is " + kNotScannable);
        return badInput(problem.reason);
    }
    const std::uint32_t blockSize = session->geometry.blockSize;
    const std::filesystem::path& mapPath = session->mapPath;
    ImagingTarget& target = session->target;
    if (!session->settingProblem.empty()) warn(session->settingProblem);
    if (target.resumed)
        std::cerr << "Going on with " << args.image.string() << ": "
                  << sectors(target.map.bytesWith(AreaStatus::finished), blockSize) << " sectors were copied before\n";

    const bool terminal = isatty(STDERR_FILENO);
    // Off a terminal the callback is empty, so no carriage returns or escape sequences from the
    // progress line end up in a log.
    const ImagingSetup setup = session->setup(terminal ? drawProgress : std::function<void(const ImagingProgress&)>{});
    const ImagingOutcome outcome = copyToImage(setup, target.map, keepGoing);
    if (terminal) std::fprintf(stderr, "\r\x1b[K");
    // The result is kept because some file systems report a failed write only at close.
    const bool closed = ::close(target.imageFd) == 0;
    dProcs.driveClose(session->sourceFd);

    const ImagingProgress& p = outcome.last;
    const std::string counts = sectors(p.finishedBytes, blockSize) + " sectors copied, " +
                               sectors(p.badBytes, blockSize) + " bad (zero in the image), " +
                               sectors(p.leftBytes, blockSize) + " not tried";
    const std::string again = "run the same command again to go on with the map " + mapPath.string();
    const std::string mapBehind = mapBehindText(outcome, mapPath.string(), blockSize);
    if (!mapBehind.empty()) tell(mapBehind);
    // Tested before the switch, so that a copy that ended as complete is not announced as done
    // when its close failed. After writeFailed the switch gives the earlier reason instead.
    if (!closed && outcome.end != ImagingEnd::writeFailed) {
        tell("the image " + args.image.string() + " could not be written to its end; " + again);
        return kExitFailed;
    }
    switch (outcome.end) {
        case ImagingEnd::complete:
            std::cerr << "Imaged SOURCE into " << args.image.string() << ": " << counts << "\n";
            // Sectors may be left untried at a complete end; the exit status is still that of
            // success.
            if (p.leftBytes > 0)
                std::cerr << "The sectors not tried lie in bad areas that ran out of time; " << again << "\n";
            return kExitDone;
        case ImagingEnd::stopped: std::cerr << "Stopped: " << counts << "; " << again << "\n"; return kExitInterrupted;
        case ImagingEnd::deviceLost:
        case ImagingEnd::writeFailed: tell(outcome.reason + ": " + counts + "; " + again); return kExitFailed;
    }
    return kExitFailed;
}
