#pragma once
// Card images for the tests of the file-system reader, made by the real tools (mkfs.fat,
// mtools, mkfs.exfat, sfdisk, exfat-fuse) and read back through the reader as a scan would.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "filesystem/card_entry.h"
#include "filesystem/card_listing.h"
#include "filesystem/card_reader.h"
#include "loop_device.h"
#include "platform/process.h"

namespace cardImages {

inline bool run(const std::vector<std::string>& argv) { return platform::runProgram(argv).succeeded(); }

// A file of `bytes` zero bytes (sparse).
inline void blankImage(const std::filesystem::path& path, std::uint64_t bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    std::filesystem::resize_file(path, bytes);
}

inline std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

// Writes bytes into the file at offset, nothing else changed.
inline void patch(const std::filesystem::path& path, std::uint64_t offset, const std::string& bytes) {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string bytesAt(const std::filesystem::path& path, std::uint64_t offset, std::size_t length) {
    std::ifstream file(path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(length, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(length));
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
}

// A file with these bytes and this modification time (and access time: exfat-fuse takes no
// time that leaves the other alone).
inline void sourceFile(const std::filesystem::path& path, const std::string& bytes, std::time_t modified) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// An image opened read-only, as the scan opens a card.
class openImage {
public:
    explicit openImage(const std::filesystem::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd >= 0) card = std::make_unique<DeviceCardReader>(fd);
    }
    ~openImage() {
        if (fd >= 0) ::close(fd);
    }
    openImage(const openImage&) = delete;
    openImage& operator=(const openImage&) = delete;

    CardReader& reader() { return *card; }
    CardListing listing() { return readCardListing(*card); }

private:
    int fd;
    std::unique_ptr<DeviceCardReader> card;
};

// The bytes of an entry's file as its clusters hold them on the image: the runs given, or the
// clusters that follow its first cluster.
inline std::string fileBytes(const std::filesystem::path& image, const CardVolume& volume, const CardEntry& entry,
                             std::vector<ClusterRun> runs = {}) {
    if (runs.empty()) {
        const auto clusters = static_cast<std::uint32_t>((entry.size + volume.clusterBytes - 1) / volume.clusterBytes);
        runs = {{entry.firstCluster, clusters}};
    }
    std::string bytes;
    for (const ClusterRun& run : runs)
        bytes += bytesAt(image, volume.clusterStart(run.first), std::size_t{run.count} * volume.clusterBytes);
    bytes.resize(std::min<std::size_t>(bytes.size(), entry.size));
    return bytes;
}

// The entry with this name in this folder, or nothing.
inline const CardEntry* entryNamed(const CardListing& listing, const std::string& folder, const std::string& name) {
    for (const CardEntry& entry : listing.entries) {
        if (entry.folder == folder && entry.name == name) return &entry;
    }
    return nullptr;
}

// Seconds since the epoch of a time the card stored: in UTC where it gives its offset, else in
// the local time zone, as the tools that wrote it read the clock.
inline std::time_t epochOf(const CardTime& time) {
    std::tm fields{};
    fields.tm_year = time.year - 1900;
    fields.tm_mon = time.month - 1;
    fields.tm_mday = time.day;
    fields.tm_hour = time.hour;
    fields.tm_min = time.minute;
    fields.tm_sec = time.second;
    fields.tm_isdst = -1;
    if (time.utcOffsetMinutes) return timegm(&fields) - std::time_t{*time.utcOffsetMinutes} * 60;
    return std::mktime(&fields);
}

// An exFAT image mounted through FUSE on a loop device, as a desktop mounts a stick; unmounted
// and detached at the end. skipReason says why it could not be.
class exfatMount {
public:
    exfatMount(const std::filesystem::path& image, const std::filesystem::path& mountPoint) : point(mountPoint) {
        if (::geteuid() != 0) {
            skipReason = "needs root for a loop device";
            return;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            skipReason = "needs /dev/fuse";
            return;
        }
        std::filesystem::create_directories(point);
        loop = std::make_unique<loopDevice>(image);
        if (!loop->valid()) {
            skipReason = "cannot attach a loop device";
            return;
        }
        mounted = run({"mount.exfat-fuse", loop->path(), point.string()});
        if (!mounted) skipReason = "cannot mount exFAT through FUSE (exfat-fuse)";
    }
    ~exfatMount() { unmount(); }
    exfatMount(const exfatMount&) = delete;
    exfatMount& operator=(const exfatMount&) = delete;

    // The volume is written out and let go (a block-device FUSE mount is unmounted only once
    // its file system has finished).
    void unmount() {
        if (mounted) run({"umount", point.string()});
        mounted = false;
        loop.reset();
    }

    bool ready() const { return mounted; }
    std::string skipReason;

private:
    std::filesystem::path point;
    std::unique_ptr<loopDevice> loop;
    bool mounted = false;
};

}  // namespace cardImages
