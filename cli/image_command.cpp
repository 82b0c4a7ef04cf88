#include "cli/image_command.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <iostream>

#include "cli/exit_status.h"
#include "devices/disk_procs.h"
#include "imaging/imaging.h"
#include "imaging/imaging_target.h"
#include "platform/diagnostics.h"
#include "platform/file_owner.h"

namespace {

std::string sectors(std::uint64_t bytes, std::uint32_t blockSize) {
    return std::to_string((bytes + blockSize - 1) / blockSize);
}

// One line on a terminal, redrawn in place.
void drawProgress(const ImagingProgress& p) {
    const double percent =
        p.totalBytes ? 100.0 * static_cast<double>(p.finishedBytes) / static_cast<double>(p.totalBytes) : 100;
    std::fprintf(stderr, "\rImaging, pass %d: %5.1f%% copied, %" PRIu64 " bytes bad, %" PRIu64 " bytes to try", p.pass,
                 percent, p.badBytes, p.leftBytes);
    if (p.secondsLeft >= 0) {
        const auto s = static_cast<long long>(p.secondsLeft);
        std::fprintf(stderr, ", %lld:%02lld:%02lld left", s / 3600, s / 60 % 60, s % 60);
    }
    std::fprintf(stderr, "\x1b[K");
    std::fflush(stderr);
}

}  // namespace

int imageSource(const CarveArguments& args, const std::atomic<bool>& keepGoing) {
    platform::Diagnostics& diagnostics = platform::stderrDiagnostics();
    diskProcs dProcs(diagnostics);
    const std::string source = args.source.string();
    // Read-only, as for a scan: imaging never writes SOURCE.
    const int fd = dProcs.driveOpen(source);
    if (fd < 0) {
        std::cerr << "kelvarion-carve: cannot read SOURCE " << source << "\n";
        return kExitBadInput;
    }
    const DeviceGeometry geometry = posixDeviceReader().geometry(fd);
    const auto measured = imagingSourceBytes(fd, geometry);
    if (!measured) {
        dProcs.driveClose(fd);
        std::cerr << "kelvarion-carve: SOURCE " << source << " is neither a block device nor a disk image file\n";
        return kExitBadInput;
    }
    const std::uint64_t bytes = *measured;

    const std::filesystem::path mapPath = args.map.value_or(defaultMapPath(args.image));
    const platform::FileOwner owner = platform::ownerForInvokingUser();
    std::string problem;
    auto target = openImagingTarget(args.image, mapPath, fd, bytes, source, owner, problem);
    if (!target) {
        dProcs.driveClose(fd);
        std::cerr << "kelvarion-carve: " << problem << "\n";
        return kExitBadInput;
    }
    std::string policyProblem;
    ReadPolicy policy = readPolicyFromEnvironment(policyProblem);
    if (!policyProblem.empty() && !(args.retries && args.badAreaSeconds))
        std::cerr << "kelvarion-carve: warning: " << policyProblem << "\n";
    if (args.retries) policy.retries = *args.retries;
    if (args.badAreaSeconds) policy.badAreaSeconds = *args.badAreaSeconds;
    if (target->resumed)
        std::cerr << "Going on with " << args.image.string() << ": "
                  << sectors(target->map.bytesWith(AreaStatus::finished), geometry.blockSize)
                  << " sectors were copied before\n";

    const bool terminal = isatty(STDERR_FILENO);
    const auto save = [&](const ImagingMap& map, std::string& error) { return saveImagingMap(*target, map, error); };
    const ImagingSetup setup{posixDeviceReader(),
                             fd,
                             geometry.blockSize,
                             policy,
                             target->imageFd,
                             5,
                             save,
                             terminal ? drawProgress : std::function<void(const ImagingProgress&)>{},
                             {}};
    const ImagingOutcome outcome = copyToImage(setup, target->map, keepGoing);
    if (terminal) std::fprintf(stderr, "\r\x1b[K");
    const bool closed = ::close(target->imageFd) == 0;
    dProcs.driveClose(fd);

    const ImagingProgress& p = outcome.last;
    const std::string counts = sectors(p.finishedBytes, geometry.blockSize) + " sectors copied, " +
                               sectors(p.badBytes, geometry.blockSize) + " bad (zero in the image), " +
                               sectors(p.leftBytes, geometry.blockSize) + " not tried";
    const std::string again = "run the same command again to go on with the map " + mapPath.string();
    const std::string mapBehind = mapBehindText(outcome, mapPath.string(), geometry.blockSize);
    if (!mapBehind.empty()) std::cerr << "kelvarion-carve: " << mapBehind << "\n";
    if (!closed && outcome.end != ImagingEnd::writeFailed) {
        std::cerr << "kelvarion-carve: the image " << args.image.string() << " could not be written to its end; "
                  << again << "\n";
        return kExitFailed;
    }
    switch (outcome.end) {
        case ImagingEnd::complete:
            std::cerr << "Imaged SOURCE into " << args.image.string() << ": " << counts << "\n";
            if (p.leftBytes > 0)
                std::cerr << "The sectors not tried lie in bad areas that ran out of time; " << again << "\n";
            return kExitDone;
        case ImagingEnd::stopped: std::cerr << "Stopped: " << counts << "; " << again << "\n"; return kExitInterrupted;
        case ImagingEnd::deviceLost:
        case ImagingEnd::writeFailed:
            std::cerr << "kelvarion-carve: " << outcome.reason << ": " << counts << "; " << again << "\n";
            return kExitFailed;
    }
    return kExitFailed;
}
