// Time to fill one preview page through the preview helper: six 24-megapixel JPEGs, and
// six clips (1080p H.264, 10 s), each fitted to a slot of the window (150 x 96, twice
// that on a screen at scale factor 2), by as many helpers side by side as the window has
// on this machine. The first page includes the helpers' start.
//   cmake --build build --target preview_bench && build/bench/preview_bench [helpers]
// helpers: how many helpers decode a page (default: as many as the window gets here).
// The inputs are made with ffmpeg in bench/out/preview/ (git-ignored) and kept.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "results/preview_pool.h"

namespace fs = std::filesystem;

namespace {

bool make(const fs::path& file, const std::vector<std::string>& ffmpegArguments) {
    if (fs::exists(file)) return true;
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), ffmpegArguments.begin(), ffmpegArguments.end());
    argv.push_back(file.string());
    return platform::runProgram(argv).succeeded();
}

// Milliseconds for one page, decoded side by side as the preview pages do, and how many
// of its slots got a picture.
double fillPage(PreviewPool& pool, const std::vector<fs::path>& files, int width, int height, int& pictures) {
    std::atomic<int> got{0};
    const auto start = std::chrono::steady_clock::now();
    pool.forEach(files.size(), [&](std::size_t i, PreviewClient& helper) {
        const int fd = open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        if (helper.preview(fd, width, height).status == PreviewStatus::Picture) ++got;
        close(fd);
    });
    pictures = got;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void report(const char* what, const std::vector<fs::path>& files, int width, int height, std::size_t helpers) {
    PreviewPool pool(fs::path(KELVARION_MACOS_DIR) / "KelvarionPreview", helpers);
    int pictures = 0;
    const double first = fillPage(pool, files, width, height, pictures);
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) runs.push_back(fillPage(pool, files, width, height, pictures));
    std::sort(runs.begin(), runs.end());
    std::printf("%-28s slot %3dx%-3d  first page %7.1f ms  then median %7.1f ms, best %7.1f ms  (%d/6 pictures)\n",
                what, width, height, first, runs[runs.size() / 2], runs.front(), pictures);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t helpers = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : previewHelpersForThisMachine();
    const fs::path out = fs::path(KELVARION_SOURCE_DIR) / "bench" / "out" / "preview";
    fs::create_directories(out);
    std::vector<fs::path> photos, clips;
    for (int i = 0; i < 6; ++i) {
        // Noise keeps the encoder from making the photo unusually small.
        const fs::path photo = out / ("photo24mp-" + std::to_string(i) + ".jpg");
        const fs::path clip = out / ("clip1080p-" + std::to_string(i) + ".mp4");
        const std::string seed = std::to_string(i + 1);
        if (!make(photo, {"-f", "lavfi", "-i", "testsrc2=size=6000x4000:rate=1", "-vf",
                          "noise=alls=12:allf=u:all_seed=" + seed, "-frames:v", "1", "-q:v", "3"}) ||
            !make(clip, {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=10", "-vf",
                         "noise=alls=8:allf=t:all_seed=" + seed, "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                         "yuv420p"})) {
            std::fprintf(stderr, "could not make the inputs with ffmpeg\n");
            return 1;
        }
        photos.push_back(photo);
        clips.push_back(clip);
    }
    std::printf("%zu preview helpers (the window gets %zu here)\n", helpers, previewHelpersForThisMachine());
    std::printf("photo: %s (%ju bytes), clip: %s (%ju bytes)\n", photos[0].filename().c_str(), fs::file_size(photos[0]),
                clips[0].filename().c_str(), fs::file_size(clips[0]));
    for (const auto& [width, height] : {std::pair{150, 96}, std::pair{300, 192}}) {
        report("six 24-megapixel JPEGs", photos, width, height, helpers);
        report("six 1080p clips, 10 s", clips, width, height, helpers);
    }
    return 0;
}
