/*
 * Turns the user's choice into open descriptors for a copy. The source is opened first, because
 * its size and identity decide whether the image and map fit it. Each later failure closes it
 * again, so a refusal leaves the caller nothing to close.
 */
#include "imaging/imaging_session.h"

#include <cerrno>

#include "platform/file_owner.h"

std::optional<ImagingSession> openImagingSession(const ImagingChoice& choice, diskProcs& dProcs,
                                                 ImagingProblem& problem) {
    // Read-only, as for a scan: imaging never writes the source.
    errno = 0;
    const int fd = dProcs.driveOpen(choice.source);
    if (fd < 0) {
        problem = ImagingProblem{ImagingRefusal::sourceNotOpened, choice.source, errno, {}};
        return std::nullopt;
    }
    const DeviceGeometry geometry = posixDeviceReader().geometry(fd);
    const auto bytes = imagingSourceBytes(fd, geometry);
    if (!bytes) {
        dProcs.driveClose(fd);
        problem = ImagingProblem{ImagingRefusal::notImageable, choice.source, 0, {}};
        return std::nullopt;
    }
    // With no map chosen, card.img gets card.img.map.
    const std::filesystem::path mapPath = choice.map.value_or(defaultMapPath(choice.image));
    std::string reason;
    // The open source goes along so that an image or map lying on that drive is refused, and an
    // existing copy is checked against it before going on.
    auto target =
        openImagingTarget(choice.image, mapPath, fd, *bytes, choice.source, platform::ownerForInvokingUser(), reason);
    if (!target) {
        dProcs.driveClose(fd);
        problem = ImagingProblem{ImagingRefusal::targetRefused, choice.source, 0, reason};
        return std::nullopt;
    }
    ImagingSession session{fd, geometry, mapPath, std::move(*target), {}, {}};
    // An invalid setting does not refuse the session: it is only noted in settingProblem.
    session.policy = chosenReadPolicy(choice.read, session.settingProblem);
    return session;
}

ImagingSetup ImagingSession::setup(std::function<void(const ImagingProgress&)> progress) const {
    // saveMap keeps a pointer to this session, which must therefore outlive the setup.
    return ImagingSetup{
        .device = posixDeviceReader(),
        .sourceFd = sourceFd,
        .blockSize = geometry.blockSize,
        .policy = policy,
        .imageFd = target.imageFd,
        .saveMap = [this](const ImagingMap& map, std::string& error) { return saveImagingMap(target, map, error); },
        .progress = std::move(progress),
        .now = {}};
}
