// The road into a scan that the window and the carver share: the source opened, the read
// policy chosen, the scan run on it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "open_descriptors.h"
#include "recording_diagnostics.h"
#include "scan/scan_session.h"
#include "scratch_dir.h"

namespace {

// The stream is a temporary, closed at the end of the statement, so the whole image is on disk
// when this returns. A count of 250 sectors makes a file of 128000 bytes.
void writeImage(const std::filesystem::path& path, std::size_t sectors) {
    std::ofstream(path, std::ios::binary) << std::string(sectors * 512, 'k');
}

struct SourceCase {
    const char* name;
    // A function rather than a path, because the scratch folder exists only once the test runs; it
    // also creates what the case needs inside that folder.
    std::function<std::string(const scratchDir&)> source;
    // 0 stands for a source that is refused without an errno to pass on, as with a folder or an
    // empty path.
    int error;  // the open's errno the caller is given
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

const SourceCase kUnreadable[] = {
    {"Missing", [](const scratchDir& s) { return (s / "gone.img").string(); }, ENOENT},
    {"Folder", [](const scratchDir& s) { return s.path().string(); }, 0},
    {"Fifo",
     [](const scratchDir& s) {
         const auto fifo = s / "fifo";
         // Nobody opens the other end. A plain blocking open of a FIFO for reading waits for a
         // writer, so an implementation that did so would hang here instead of failing.
         mkfifo(fifo.c_str(), 0600);
         return fifo.string();
     },
     0},
    {"CharacterDevice", [](const scratchDir&) { return std::string("/dev/null"); }, 0},
    {"NoPath", [](const scratchDir&) { return std::string(); }, 0},
};

class ScanSessionRefusal : public testing::TestWithParam<SourceCase> {};

TEST_P(ScanSessionRefusal, NamesTheSourceAndItsErrorAndKeepsNothingOpen) {
    const scratchDir scratch;
    const std::string path = GetParam().source(scratch);
    recordingDiagnostics diagnostics;
    diskProcs dProcs(diagnostics);
    // Counted after the scratch folder, the diagnostics and dProcs exist, so that a difference at
    // the end can only come from the refused open.
    const int before = openDescriptors();
    // Starts with values that no case expects, so a field that the refusal leaves untouched fails
    // the checks below.
    SourceProblem problem{"unset", -1};
    EXPECT_FALSE(openScanSource(ScanChoice{path}, dProcs, problem));
    EXPECT_EQ(problem.source, path);
    EXPECT_EQ(problem.error, GetParam().error);
    EXPECT_EQ(openDescriptors(), before);
}

// The names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, ScanSessionRefusal, testing::ValuesIn(kUnreadable),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScanSession, OpensReadOnlyAndRunsTheScanThatClosesTheSource) {
    const scratchDir scratch;
    const auto image = scratch / "card.img";
    writeImage(image, 250);
    // The store's folder is made before the scan is given a store in it.
    std::filesystem::create_directories(scratch / "store");
    recordingDiagnostics diagnostics;
    diskProcs dProcs(diagnostics);
    ScanChoice choice{image.string()};
    choice.read.retries = 3;
    SourceProblem problem;
    const auto source = openScanSource(choice, dProcs, problem);
    ASSERT_TRUE(source);
    // F_GETFL also returns status flags; the mask leaves just the access mode to compare.
    EXPECT_EQ(fcntl(source->fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(source->policy.retries, 3);

    ScanFlags flags;
    flags.action = true;
    ScanSink sink;
    const TaskHandle task;
    // The scan takes over the descriptor: source still holds its number afterwards, but the test
    // must not close it or read from it again.
    const ScanOutcome outcome = runScan(choice, *source, CarvingStore(scratch / "store"), flags, sink, dProcs, task);
    EXPECT_EQ(outcome.end, ScanEnd::deviceEnd);
    EXPECT_EQ(outcome.sectorsScanned, 250);
    // F_GETFD fails on a number that is not open. This check has to come before anything else is
    // opened, since the kernel hands out the lowest free number again.
    EXPECT_EQ(fcntl(source->fd, F_GETFD), -1);  // closed by the scan
}

// The values asked for (the carver's options) win over the environment's settings; a setting
// that is not valid is named unless both values were asked for.
struct PolicyCase {
    const char* name;
    const char* retriesSetting;  // KELVARION_READ_RETRIES; nullptr: unset
    const char* secondsSetting;  // KELVARION_BAD_AREA_SECONDS
    ReadChoice asked;
    ReadPolicy expected;
    const char* problemNames;  // nullptr: no problem
};

void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }

// Retries and seconds are settled separately. In NotValidAndOneAsked the asked 2 is taken for the
// retries, while "soon" leaves the seconds at their default of 60 and its variable is named. In
// NotValidButBothAsked neither setting is needed, so the bad ones raise no problem.
const PolicyCase kPolicies[] = {
    {"Defaults", nullptr, nullptr, {}, {1, 60}, nullptr},
    {"FromTheEnvironment", "4", "9", {}, {4, 9}, nullptr},
    {"AskedWin", "4", "9", {0, 2.5}, {0, 2.5}, nullptr},
    {"OneAskedOneFromTheEnvironment", "4", "9", {std::nullopt, 2.5}, {4, 2.5}, nullptr},
    {"NotValidKeepsTheDefault", "many", nullptr, {}, {1, 60}, "KELVARION_READ_RETRIES"},
    {"NotValidAndOneAsked", nullptr, "soon", {2, std::nullopt}, {2, 60}, "KELVARION_BAD_AREA_SECONDS"},
    {"NotValidButBothAsked", "many", "soon", {2, 5}, {2, 5}, nullptr},
};

class ChosenReadPolicy : public testing::TestWithParam<PolicyCase> {};

TEST_P(ChosenReadPolicy, TakesWhatWasAskedThenTheEnvironment) {
    const PolicyCase& c = GetParam();
    const auto set = [](const char* name, const char* value) {
        // A null value removes the variable, so that a setting inherited from the shell or left by
        // another test cannot stand in for the default.
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    set("KELVARION_READ_RETRIES", c.retriesSetting);
    set("KELVARION_BAD_AREA_SECONDS", c.secondsSetting);
    std::string problem;
    const ReadPolicy policy = chosenReadPolicy(c.asked, problem);
    // The environment belongs to the whole process, so both variables are removed before the
    // results are checked and later tests start without them.
    unsetenv("KELVARION_READ_RETRIES");
    unsetenv("KELVARION_BAD_AREA_SECONDS");
    EXPECT_EQ(policy.retries, c.expected.retries);
    EXPECT_EQ(policy.badAreaSeconds, c.expected.badAreaSeconds);
    if (c.problemNames)
        EXPECT_NE(problem.find(c.problemNames), std::string::npos) << problem;
    else
        EXPECT_EQ(problem, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ChosenReadPolicy, testing::ValuesIn(kPolicies),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
