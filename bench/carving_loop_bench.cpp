// The carving loop on a device held in memory: what the header test and the carving cost
// without the device's reads. Scan only (no sector starts a file) and carving the sample
// card (its files written into a store in the temporary folder, page-cached).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "catalogue/formats_controller.h"
#include "catalogue/scan_type_set.h"
#include "scan/carving_loop.h"
#include "scan/found_file_finishing.h"

namespace {

namespace fs = std::filesystem;

// Sequential reads go through one cursor, position, which read and skip move and readAt leaves
// alone. The descriptor argument is ignored throughout, so any open descriptor can stand for the
// device.
class memoryDevice : public DeviceReader {
public:
    explicit memoryDevice(const std::vector<std::uint8_t>& bytes) : bytes(bytes) {}
    DeviceGeometry geometry(int) override { return {512, bytes.size() / 512, true}; }
    ssize_t read(int, void* buffer, std::size_t count) override {
        // Clipped to what is left, so a read at the end copies nothing and returns 0, as read(2)
        // does at end of file. position never exceeds bytes.size(), so the subtraction can't wrap.
        const std::size_t n = std::min(count, bytes.size() - position);
        std::memcpy(buffer, bytes.data() + position, n);
        position += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t readAt(int, void* buffer, std::size_t count, std::int64_t offset) override {
        // The offset is clamped before the subtraction below; an offset past the end would
        // otherwise wrap it to a huge count.
        const auto at = std::min(bytes.size(), static_cast<std::size_t>(offset));
        const std::size_t n = std::min(count, bytes.size() - at);
        std::memcpy(buffer, bytes.data() + at, n);
        return static_cast<ssize_t>(n);
    }
    std::int64_t skip(int, std::int64_t count) override {
        // Stops at the end of the device and returns the new absolute position, not the distance
        // moved: from 512, skipping 1024 gives 1536.
        position = std::min(bytes.size(), position + static_cast<std::size_t>(count));
        return static_cast<std::int64_t>(position);
    }

private:
    // A reference, not a copy: the vector must outlive the reader. Both benchmarks pass a
    // function-local static.
    const std::vector<std::uint8_t>& bytes;
    std::size_t position = 0;
};

class silentDiagnostics : public platform::Diagnostics {
public:
    void out(std::string_view) override {}
    void err(std::string_view) override {}
    void log(std::string_view) override {}
};

FormatList defaultTypesOfShippedDatabase() {
    const auto reader = formatsController::initWithFile(fs::path(KELVARION_RESOURCES_DIR) / "kelvarion.pnn");
    if (!reader) throw std::runtime_error("the shipped signature database is missing");
    return defaultTypes(reader->getFormats());
}

// One whole scan of the device per iteration.
void scanDevice(benchmark::State& state, const std::vector<std::uint8_t>& device) {
    // Everything before the loop below is set up once and stays out of the measured time.
    const FormatList types = defaultTypesOfShippedDatabase();
    initialiseImageReader();
    silentDiagnostics diagnostics;
    diskProcs dProcs(diagnostics);
    ScanSink sink;
    ScanFlags flags;
    const fs::path store = fs::temp_directory_path() / ("kelvarion-bench-" + std::to_string(getpid()));
    for (auto _ : state) {
        // A fresh reader starts at position 0; one kept from the last iteration would already
        // stand at the end.
        memoryDevice reader(device);
        carvingLoop loop(types, flags, sink, dProcs, diagnostics, store, reader);
        // The same flags object serves all iterations, so this is set again before each scan.
        flags.action = true;
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);  // the loop closes it at its end
        const ScanOutcome outcome = loop.searchWait(ScanArgument{fd}, TaskHandle{});
        benchmark::DoNotOptimize(outcome.filesFound);
        // Assigned, not added up: the report shows the files of the last scan, not their sum over
        // the iterations.
        state.counters["files"] = outcome.filesFound;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * device.size()));
    // Removed after the timed loop, so deleting the carved files does not count.
    fs::remove_all(store);
}

// Random sectors, each beginning with a byte that no header starts with.
void BM_ScanOnly(benchmark::State& state) {
    // Static, because the library may call this function several times while it settles the
    // iteration count; the device is filled only once.
    static const std::vector<std::uint8_t> device = [] {
        std::vector<std::uint8_t> bytes(256u << 20);
        std::mt19937_64 random(42);
        for (std::size_t i = 0; i < bytes.size(); i += 8) {
            const std::uint64_t value = random();
            std::memcpy(bytes.data() + i, &value, 8);
        }
        // Runs after the fill, which would overwrite these bytes. The step matches the 512-byte
        // sector that geometry reports.
        for (std::size_t i = 0; i < bytes.size(); i += 512) bytes[i] = 'Z';
        return bytes;
    }();
    scanDevice(state, device);
}
BENCHMARK(BM_ScanOnly)->Unit(benchmark::kMillisecond);

// The built-in sample card, twelve times over.
void BM_CarveSampleCard(benchmark::State& state) {
    static const std::vector<std::uint8_t> device = [] {
        std::ifstream in(fs::path(KELVARION_RESOURCES_DIR) / "sample-card.img", std::ios::binary);
        const std::vector<std::uint8_t> card((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that can't be opened also reads as empty, so this catches both cases.
        if (card.empty()) throw std::runtime_error("the sample card is missing");
        std::vector<std::uint8_t> bytes;
        // The copies lie end to end, so their sectors stay aligned only if the image's length is a
        // multiple of 512.
        for (int i = 0; i < 12; ++i) bytes.insert(bytes.end(), card.begin(), card.end());
        return bytes;
    }();
    scanDevice(state, device);
}
BENCHMARK(BM_CarveSampleCard)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
