// What spotting folder clusters adds to a scan: each chunk of a card held in memory (noise, in
// which nothing is a folder) copied into a buffer as a read delivers it, 100 sectors at a time,
// the first byte of every sector looked at as the header matcher's filter does, then the chunk
// given to folderSpotter, as the carving loop would; for FAT32 volumes of small and of
// camera-sized clusters and exFAT ones. spotNothing leaves the spotter out: the difference is
// its cost. Compare with carving_loop_bench's scan-only run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "filesystem/folder_spotter.h"

namespace {

constexpr std::size_t kCardBytes = 256 * 1024 * 1024;
constexpr std::size_t kChunk = 100 * 512;

const std::vector<std::uint8_t>& noise() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(kCardBytes);
        std::mt19937_64 generator(1);
        for (std::size_t i = 0; i + 8 <= b.size(); i += 8) {
            const std::uint64_t v = generator();
            for (int k = 0; k < 8; ++k) b[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
        }
        return b;
    }();
    return bytes;
}

void spot(benchmark::State& state, CardFileSystem kind, bool look = true) {
    CardVolume volume;
    volume.kind = kind;
    volume.clusterBytes = static_cast<std::uint32_t>(state.range(0));
    volume.dataStart = 4 * 1024 * 1024;
    volume.clusterCount = static_cast<std::uint32_t>((kCardBytes - volume.dataStart) / volume.clusterBytes);
    volume.rootCluster = 2;
    const std::vector<std::uint8_t>& card = noise();
    std::vector<std::uint8_t> chunk(kChunk);
    for (auto _ : state) {
        folderSpotter spotter({volume});
        for (std::size_t at = 0; at < card.size(); at += kChunk) {
            std::memcpy(chunk.data(), card.data() + at, kChunk);
            unsigned firstBytes = 0;
            for (std::size_t sector = 0; sector < kChunk; sector += 512) firstBytes += chunk[sector];
            benchmark::DoNotOptimize(firstBytes);
            if (look) spotter.look(at, chunk.data(), kChunk);
        }
        benchmark::DoNotOptimize(spotter.found().size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * card.size()));
}

void spotFat32(benchmark::State& state) { spot(state, CardFileSystem::fat32); }
void spotExfat(benchmark::State& state) { spot(state, CardFileSystem::exfat); }
void spotNothing(benchmark::State& state) { spot(state, CardFileSystem::fat32, false); }

}  // namespace

BENCHMARK(spotFat32)->Arg(512)->Arg(4096)->Arg(32768)->Unit(benchmark::kMillisecond);
BENCHMARK(spotExfat)->Arg(4096)->Arg(131072)->Unit(benchmark::kMillisecond);
BENCHMARK(spotNothing)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
