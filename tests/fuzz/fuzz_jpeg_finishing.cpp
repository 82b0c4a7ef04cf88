// The finishing of a carved JPG file (the JPEG header walk and exiv2) on hostile bytes.
// The bytes go into an in-memory file that is reached by path, as a carved file is.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "scan/found_file_finishing.h"

namespace {

const std::string& carvedFilePath(int& fd) {
    static int memfd = memfd_create("File0001.JPG", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(memfd);
    fd = memfd;
    return path;
}

bool isKnownProperty(const std::string& property) {
    return property.empty() || property == "corrupted JPG image" || property == "no EXIF metadata" ||
           (property.starts_with("Shoot Time: ") && property.find("|Model: ") != std::string::npos &&
            property.find("|Image Size: ") != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    initialiseImageReader();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fd = -1;
    const std::string& path = carvedFilePath(fd);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(ftruncate(fd, 0) == 0);
    FUZZ_CHECK(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));

    const FoundFileRecord record = finishFoundFile(path, 1, "JPG");
    FUZZ_CHECK(isKnownProperty(record.property));
    FUZZ_CHECK(record.filesize == sizeText(size));
    FUZZ_CHECK(record.recover == 1 && record.number == 1);
    return 0;
}
