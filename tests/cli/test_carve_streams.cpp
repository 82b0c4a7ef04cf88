// kelvarion-carve's standard streams: a reader that goes away does not end the carving,
// and on a terminal the progress bar is cleared before every line of the list.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "carver_run.h"
#include "support/card_image.h"

namespace fs = std::filesystem;
using namespace testSupport;

namespace {

// Many small files: one camera photo per 40 sectors.
void writeManyPhotos(const fs::path& card, std::size_t count) {
    std::vector<Placement> files;
    const Bytes photo = fixture("jpg/ia-Kodak_CX7530.jpg");
    for (std::size_t i = 0; i < count; ++i) files.push_back({Bytes(photo.begin(), photo.begin() + 8 * 512), i * 40});
    writeCard(card, count * 40, files);
}

TEST(CarveStreams, AClosedOutputDoesNotStopTheCarvingAndIsTold) {
    ScratchFolder scratch;
    writeManyPhotos(scratch / "card.img", 50);
    const fs::path outdir = scratch / "recovered";
    CarverProcess carver({"--ends", "positional", (scratch / "card.img").string(), outdir.string()}, std::nullopt,
                         /*closedOutput=*/true);
    const CarverResult run = carver.finish();

    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("the list of found files was cut"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Found 50 files"), std::string::npos) << run.err;  // the summary is there
    std::size_t carved = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(outdir)) ++carved;
    EXPECT_EQ(carved, 50u);
}

// Runs the carver with standard output and standard error on one terminal: what it shows.
std::string runOnATerminal(const std::vector<std::string>& args) {
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        std::vector<std::string> argv{KELVARION_CARVE};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cArgs;
        for (std::string& a : argv) cArgs.push_back(a.data());
        cArgs.push_back(nullptr);
        execv(cArgs[0], cArgs.data());
        _exit(127);
    }
    std::string shown;
    if (child < 0) return shown;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<std::size_t>(n));
    close(master);
    waitpid(child, nullptr, 0);
    return shown;
}

TEST(CarveStreams, TheProgressBarIsClearedBeforeEveryLineOfTheList) {
    ScratchFolder scratch;
    writeManyPhotos(scratch / "card.img", 50);
    const std::string shown = runOnATerminal({(scratch / "card.img").string(), (scratch / "recovered").string()});
    ASSERT_NE(shown.find("Sectors scanned"), std::string::npos) << "no progress bar drawn: " << shown;

    // What stays on each line of the terminal is what follows its last carriage return
    // (the terminal turns every line end into one too).
    std::istringstream lines(shown);
    std::size_t records = 0;
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string last = line.substr(line.rfind('\r') == std::string::npos ? 0 : line.rfind('\r') + 1);
        if (line.find("\tFile") == std::string::npos) continue;
        ++records;
        EXPECT_EQ(last.find("Sectors scanned"), std::string::npos) << "a list line behind the bar: " << line;
        EXPECT_NE(last.find("\tFile"), std::string::npos) << line;
    }
    EXPECT_EQ(records, 50u) << shown;
}

}  // namespace
