// The carving loop with format ends, where an end is only known a sector late: a RIFF whose
// last bytes lie near a sector's end is over only when the next 12 bytes show no further part.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "file_bytes.h"
#include "recording_diagnostics.h"
#include "scan/carving_loop.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

class recordsSink : public ScanSink {
public:
    void fileFound(const FoundFileRecord& record) override { records.push_back(record); }
    std::vector<FoundFileRecord> records;
};

std::string le32(std::uint32_t v) {
    return std::string{char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
}

// A WAV of exactly `bytes` bytes (an even number of at least 44).
std::string wavOf(std::size_t bytes) {
    const std::string format =
        "fmt " + le32(16) + std::string("\x01\x00\x01\x00\x40\x1F\x00\x00\x80\x3E\x00\x00\x02\x00\x10\x00", 16);
    const std::size_t data = bytes - 12 - format.size() - 8;
    return "RIFF" + le32(static_cast<std::uint32_t>(bytes - 8)) + "WAVE" + format + "data" +
           le32(static_cast<std::uint32_t>(data)) + std::string(data, '\x21');
}

FormatRecord wavType() {
    FormatRecord record;
    record.extension = "WAV";
    const std::string header = "RIFF\x88\x88\x88\x88WAVE\x88\x88\x88\x88";
    std::copy(header.begin(), header.end(), record.header.begin());
    return record;
}

// Carves the image with format ends: the store's files by name.
std::vector<std::string> carve(const std::string& image, const fs::path& dir) {
    writeFile(dir / "card.img", image);
    recordingDiagnostics diagnostics;
    diskProcs procs{diagnostics};
    ScanFlags flags;
    flags.action = true;
    recordsSink sink;
    carvingLoop loop({wavType()}, flags, sink, procs, diagnostics, tempStorePath(dir));
    loop.useEnds(carvingEnds::format);
    const int fd = open((dir / "card.img").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    loop.searchWait(ScanArgument{fd}, TaskHandle{});
    std::vector<std::string> files;
    for (const std::string& name : namesIn(tempStorePath(dir))) files.push_back(readFile(tempStorePath(dir) / name));
    return files;
}

}  // namespace

TEST(CarvingFormatEnds, AnEndFoundASectorLateIsCutBackExactly) {
    // Sector 799 is the last of a full buffer (8 chunks of 100 sectors): the WAV's end in it is
    // found after that buffer was written, so the written file is cut back; the WAV at sector
    // 1000 ends 4 bytes before a sector's end, still in the pending run.
    const std::string first = wavOf(800 * 512 - 4);
    const std::string second = wavOf(3 * 512 - 4);
    std::string image = first + std::string(200 * 512 + 4, '\x5A') + second + std::string(2000, '\x5A');
    image.resize((image.size() + 511) / 512 * 512, '\x5A');
    scratchDir dir;
    const std::vector<std::string> files = carve(image, dir.path());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], first);
    EXPECT_EQ(files[1], second);
}
