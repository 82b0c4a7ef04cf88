#pragma once
// Requests of the testing helper KelvarionPreviewTesting held under way, to see helpers
// decode side by side without timing them: the helper holds a request for a file that says
// KELVARION-TEST-HOLD until the file's exclusive flock, taken here, is released, and the
// kernel lists each flock that waits in /proc/locks, with the pid that waits.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// A copy of the photo with a comment segment right after its start marker that holds word:
// a request of the testing helper, and still a photo that decodes.
inline void writePhotoSaying(const std::filesystem::path& file, const std::filesystem::path& photo,
                             const std::string& word) {
    std::ifstream in(photo, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::string comment = std::string("\xFF\xFE\x00", 3) + static_cast<char>(word.size() + 2) + word;
    std::ofstream(file, std::ios::binary) << bytes.substr(0, 2) + comment + bytes.substr(2);
}

// An exclusive flock of a file through an open of its own, until release or the end.
struct FileGate {
    explicit FileGate(const std::filesystem::path& path) : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        locked = fd >= 0 && flock(fd, LOCK_EX) == 0;
    }
    ~FileGate() {
        if (fd >= 0) close(fd);
    }
    FileGate(const FileGate&) = delete;
    FileGate& operator=(const FileGate&) = delete;
    void release() { flock(fd, LOCK_UN); }
    int fd;
    bool locked = false;
};

// The processes whose flock of one of files waits, once there are count of them: so many
// requests are held at once. Empty when they are not all there within 30 s, so that
// helpers that do not decode side by side fail the test instead of hanging it.
inline std::set<pid_t> waitingOn(const std::vector<std::filesystem::path>& files, std::size_t count) {
    std::set<std::string> ids;
    for (const auto& file : files) {
        struct stat info {};
        if (stat(file.c_str(), &info) != 0) return {};
        char id[64];
        std::snprintf(id, sizeof id, "%02x:%02x:%lu", major(info.st_dev), minor(info.st_dev),
                      static_cast<unsigned long>(info.st_ino));
        ids.insert(id);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        std::set<pid_t> waiting;
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);) {
            std::istringstream fields(line);
            std::string number, arrow, kind, advisory, access, where;
            pid_t pid = 0;
            if (fields >> number >> arrow >> kind >> advisory >> access >> pid >> where && arrow == "->" &&
                kind == "FLOCK" && ids.count(where))
                waiting.insert(pid);
        }
        if (waiting.size() >= count) return waiting;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return {};
}
