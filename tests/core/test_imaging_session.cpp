// The road into imaging that the window and the carver share: the source opened and measured,
// the image and its map opened, the copy set up.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "imaging/imaging_session.h"
#include "open_descriptors.h"
#include "recording_diagnostics.h"
#include "scratch_dir.h"

namespace {

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A card image of 64 sectors whose bytes differ from sector to sector.
std::filesystem::path cardIn(const scratchDir& scratch) {
    std::string bytes;
    for (int sector = 0; sector < 64; ++sector) bytes += std::string(512, static_cast<char>('a' + sector % 26));
    const auto card = scratch / "card.bin";
    std::ofstream(card, std::ios::binary) << bytes;
    return card;
}

struct RefusalCase {
    const char* name;
    // Makes what the case needs in scratch and gives the choice.
    std::function<ImagingChoice(const scratchDir&)> choice;
    ImagingRefusal refusal;
    int error;  // sourceNotOpened: the open's errno
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

const RefusalCase kRefusals[] = {
    {"MissingSource",
     [](const scratchDir& s) {
         return ImagingChoice{(s / "gone.bin").string(), s / "card.img"};
     },
     ImagingRefusal::sourceNotOpened, ENOENT},
    {"FifoSource",
     [](const scratchDir& s) {
         mkfifo((s / "fifo").c_str(), 0600);
         return ImagingChoice{(s / "fifo").string(), s / "card.img"};
     },
     ImagingRefusal::sourceNotOpened, 0},
    {"ImageFolderMissing",
     [](const scratchDir& s) {
         return ImagingChoice{cardIn(s).string(), s / "none" / "card.img"};
     },
     ImagingRefusal::targetRefused, 0},
    // Nothing a user has is overwritten: an image without its map is not gone on with.
    {"ImageThereWithoutMap",
     [](const scratchDir& s) {
         std::ofstream(s / "card.img") << "the user's";
         return ImagingChoice{cardIn(s).string(), s / "card.img"};
     },
     ImagingRefusal::targetRefused, 0},
    {"MapGivenInAMissingFolder",
     [](const scratchDir& s) {
         return ImagingChoice{cardIn(s).string(), s / "card.img", s / "none" / "card.map"};
     },
     ImagingRefusal::targetRefused, 0},
};

class ImagingSessionRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(ImagingSessionRefusal, SaysWhichPartIsRefusedAndKeepsNothingOpen) {
    const scratchDir scratch;
    const ImagingChoice choice = GetParam().choice(scratch);
    recordingDiagnostics diagnostics;
    diskProcs dProcs(diagnostics);
    const int before = openDescriptors();
    ImagingProblem problem;
    problem.error = -1;
    EXPECT_FALSE(openImagingSession(choice, dProcs, problem));
    EXPECT_EQ(problem.refusal, GetParam().refusal);
    EXPECT_EQ(problem.source, choice.source);
    EXPECT_EQ(problem.error, GetParam().error);
    EXPECT_EQ(problem.reason.empty(), GetParam().refusal != ImagingRefusal::targetRefused) << problem.reason;
    EXPECT_EQ(openDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImagingSessionRefusal, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImagingSession, CopiesTheSourceWithItsMapBesideTheImage) {
    const scratchDir scratch;
    const auto card = cardIn(scratch);
    recordingDiagnostics diagnostics;
    diskProcs dProcs(diagnostics);
    ImagingProblem problem;
    ImagingChoice choice{card.string(), scratch / "card.img"};
    choice.read.retries = 0;
    auto session = openImagingSession(choice, dProcs, problem);
    ASSERT_TRUE(session) << problem.reason;
    EXPECT_EQ(session->mapPath, scratch / "card.img.map");
    EXPECT_FALSE(session->target.resumed);
    EXPECT_EQ(session->policy.retries, 0);

    const std::atomic<bool> keepGoing{true};
    const ImagingOutcome outcome = copyToImage(session->setup({}), session->target.map, keepGoing);
    EXPECT_EQ(::close(session->target.imageFd), 0);
    dProcs.driveClose(session->sourceFd);
    EXPECT_EQ(outcome.end, ImagingEnd::complete) << outcome.reason;
    EXPECT_EQ(contents(scratch / "card.img"), contents(card));
    // The map was saved through the session's target: a new session goes on with all of it copied.
    auto again = openImagingSession(choice, dProcs, problem);
    ASSERT_TRUE(again) << problem.reason;
    EXPECT_TRUE(again->target.resumed);
    EXPECT_EQ(again->target.map.bytesWith(AreaStatus::finished), 64u * 512);
    ::close(again->target.imageFd);
    dProcs.driveClose(again->sourceFd);
}

}  // namespace
