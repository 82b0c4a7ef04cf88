// A failing memory card for tests and benchmarks: a FUSE file system that serves one image
// file, read-only, as the single file "card.img", with the faults of a dying card:
//
//   failing_card_fs --image=FILE [--bad=LIST] [--slow=LIST] [--delay-ms=N]
//                   [--unplug-after=N] [--unplug-errno=eio|enodev] [--hold-open=N,FILE] [--log=FILE]
//                   MOUNTPOINT
//
// LIST is a comma-separated list of 512-byte sector numbers and ranges FIRST-LAST. A read that
// touches a bad sector fails with EIO, as a block device fails the whole request; a read that
// touches a slow sector is delayed by --delay-ms, as a card stalls on the request (a sector
// both slow and bad is a slow bad area). After --unplug-after reads every read fails (ENODEV
// by default), as a pulled card does. --hold-open holds the Nth open of the card: it makes
// FILE.waiting and answers once FILE is there (at most a minute later), so that a test can
// act at a known point of the program that opens it. --log writes a line "SECONDS OFFSET BYTES"
// for every read as it comes (a monotonic clock), for benchmarks that time a stretch of the
// card. Runs in the foreground until it is unmounted (fusermount3 -u MOUNTPOINT); direct_io, so
// that every read reaches it and none is served from the page cache.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t kSector = 512;
constexpr const char* kFileName = "/card.img";

struct card {
    int image = -1;
    std::uint64_t size = 0;
    std::set<std::uint64_t> bad;
    std::set<std::uint64_t> slow;
    int delayMs = 0;
    long long unplugAfter = -1;  // reads served before the card is pulled; -1: never
    int unplugErrno = ENODEV;
    std::atomic<long long> reads{0};
    long long holdOpen = 0;  // the open to hold (1 = the first); 0: none
    std::string holdUntil;   // the file whose coming releases it
    long long opens = 0;
    std::FILE* log = nullptr;
};

card theCard;

// "3,10-12" -> {3, 10, 11, 12}; false on anything else.
bool parseSectors(const std::string& list, std::set<std::uint64_t>& into) {
    std::size_t at = 0;
    while (at < list.size()) {
        std::size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(at, end - at);
        char* rest = nullptr;
        const unsigned long long first = std::strtoull(item.c_str(), &rest, 10);
        unsigned long long last = first;
        if (rest == item.c_str()) return false;
        if (*rest == '-') last = std::strtoull(rest + 1, &rest, 10);
        if (*rest != '\0' || last < first) return false;
        for (unsigned long long s = first; s <= last; ++s) into.insert(s);
        at = end + 1;
    }
    return true;
}

bool touches(const std::set<std::uint64_t>& sectors, std::uint64_t first, std::uint64_t end) {
    const auto it = sectors.lower_bound(first);
    return it != sectors.end() && *it < end;
}

int getattrOp(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, kFileName) != 0) return -ENOENT;
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(theCard.size);
    return 0;
}

int readdirOp(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, kFileName + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int openOp(const char* path, fuse_file_info* fi) {
    if (std::strcmp(path, kFileName) != 0) return -ENOENT;
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    fi->direct_io = 1;
    if (++theCard.opens == theCard.holdOpen) {
        close(open((theCard.holdUntil + ".waiting").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (access(theCard.holdUntil.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

int readOp(const char*, char* buffer, std::size_t size, off_t offset, fuse_file_info*) {
    const long long number = ++theCard.reads;
    if (theCard.log) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::fprintf(theCard.log, "%lld.%09ld %lld %zu\n", static_cast<long long>(now.tv_sec), now.tv_nsec,
                     static_cast<long long>(offset), size);
    }
    if (theCard.unplugAfter >= 0 && number > theCard.unplugAfter) return -theCard.unplugErrno;
    const auto from = static_cast<std::uint64_t>(offset);
    if (from >= theCard.size || size == 0) return 0;
    const std::uint64_t to = std::min<std::uint64_t>(theCard.size, from + size);
    const std::uint64_t first = from / kSector;
    const std::uint64_t end = (to + kSector - 1) / kSector;
    if (theCard.delayMs > 0 && touches(theCard.slow, first, end))
        std::this_thread::sleep_for(std::chrono::milliseconds(theCard.delayMs));
    if (touches(theCard.bad, first, end)) return -EIO;
    const ssize_t got = pread(theCard.image, buffer, to - from, offset);
    return got < 0 ? -errno : static_cast<int>(got);
}

bool option(const char* arg, const char* name, std::string& value) {
    const std::size_t length = std::strlen(name);
    if (std::strncmp(arg, name, length) != 0 || arg[length] != '=') return false;
    value = arg + length + 1;
    return true;
}

int usage(const char* why) {
    std::fprintf(stderr,
                 "failing_card_fs: %s\n"
                 "usage: failing_card_fs --image=FILE [--bad=LIST] [--slow=LIST] [--delay-ms=N]\n"
                 "                       [--unplug-after=N] [--unplug-errno=eio|enodev] [--hold-open=N,FILE]\n"
                 "                       [--log=FILE] MOUNTPOINT\n",
                 why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string image, value;
    std::vector<char*> fuseArgs{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (option(arg, "--image", value)) {
            image = value;
        } else if (option(arg, "--bad", value)) {
            if (!parseSectors(value, theCard.bad)) return usage("bad --bad list");
        } else if (option(arg, "--slow", value)) {
            if (!parseSectors(value, theCard.slow)) return usage("bad --slow list");
        } else if (option(arg, "--delay-ms", value)) {
            theCard.delayMs = std::atoi(value.c_str());
        } else if (option(arg, "--unplug-after", value)) {
            theCard.unplugAfter = std::atoll(value.c_str());
        } else if (option(arg, "--unplug-errno", value)) {
            if (value != "eio" && value != "enodev") return usage("--unplug-errno is eio or enodev");
            theCard.unplugErrno = value == "eio" ? EIO : ENODEV;
        } else if (option(arg, "--hold-open", value)) {
            const std::size_t comma = value.find(',');
            theCard.holdOpen = std::atoll(value.substr(0, comma).c_str());
            if (comma == std::string::npos || theCard.holdOpen < 1) return usage("--hold-open is N,FILE");
            theCard.holdUntil = value.substr(comma + 1);
        } else if (option(arg, "--log", value)) {
            theCard.log = std::fopen(value.c_str(), "we");
            if (!theCard.log) return usage("cannot write the --log file");
        } else if (arg[0] == '-') {
            return usage("unknown option");
        } else {
            fuseArgs.push_back(argv[i]);
        }
    }
    if (image.empty() || fuseArgs.size() != 2) return usage("--image and MOUNTPOINT are needed");
    theCard.image = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (theCard.image < 0 || fstat(theCard.image, &info) != 0) return usage("cannot open the image");
    theCard.size = static_cast<std::uint64_t>(info.st_size);

    // Foreground, one thread (reads are counted in order), gone with its process.
    static char foreground[] = "-f", single[] = "-s", opts[] = "-o", mountOptions[] = "ro,auto_unmount";
    fuseArgs.insert(fuseArgs.end(), {foreground, single, opts, mountOptions});
    fuse_operations ops{};
    ops.getattr = getattrOp;
    ops.readdir = readdirOp;
    ops.open = openOp;
    ops.read = readOp;
    const int status = fuse_main(static_cast<int>(fuseArgs.size()), fuseArgs.data(), &ops, nullptr);
    if (theCard.log) std::fclose(theCard.log);
    return status;
}
