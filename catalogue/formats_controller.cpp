#include "catalogue/formats_controller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t kIdOffset = 0;
constexpr std::size_t kCategoryOffset = 2;
constexpr std::size_t kExtensionOffset = 3;
constexpr std::size_t kExtensionFieldSize = 6;
constexpr std::size_t kHeaderOffset = 9;
constexpr std::size_t kMemoOffset = 25;
constexpr std::size_t kMemoFieldSize = 32;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The text of a zero-padded field: up to its first zero byte, never past the field's end,
// with spaces and tabs removed at both ends.
std::string fieldText(const std::uint8_t* field, std::size_t size) {
    const auto* end = std::find(field, field + size, 0);
    std::string text(field, end);
    const auto first = std::find_if_not(text.begin(), text.end(), isBlank);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isBlank).base();
    return first < last ? std::string(first, last) : std::string();
}

FormatRecord decodeRecord(const std::uint8_t* bytes) {
    FormatRecord record;
    record.id = bytes[kIdOffset] + 256 * bytes[kIdOffset + 1];
    record.category = bytes[kCategoryOffset];
    record.extension = fieldText(bytes + kExtensionOffset, kExtensionFieldSize);
    std::copy_n(bytes + kHeaderOffset, kHeaderLength, record.header.begin());
    record.memo = fieldText(bytes + kMemoOffset, kMemoFieldSize);
    return record;
}

bool isFreeSlot(const std::uint8_t* bytes) { return bytes[0] == 0xFF && bytes[1] == 0xFF; }

}  // namespace

formatsController::formatsController(FormatList records) : formats(std::move(records)) {}

std::unique_ptr<formatsController> formatsController::initWithFile(const std::filesystem::path& path,
                                                                   std::string* error) {
    auto refuse = [error](const std::string& why) {
        if (error) *error = why;
        return nullptr;
    };
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return refuse(std::strerror(errno));
    // Measured through the descriptor before anything is read: the file is outside input.
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return refuse("not a regular file");
    }
    if (static_cast<std::uint64_t>(info.st_size) > kMaxFormatRecords * kFormatRecordSize) {
        close(fd);
        return refuse("it holds more than " + std::to_string(kMaxFormatRecords) + " records");
    }
    std::vector<std::uint8_t> data;
    std::uint8_t chunk[64 * 1024];
    // Never more than the size measured: a file that grows meanwhile is read as it was.
    while (data.size() < static_cast<std::size_t>(info.st_size)) {
        const ssize_t got =
            read(fd, chunk, std::min(sizeof chunk, static_cast<std::size_t>(info.st_size) - data.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int failure = errno;
            close(fd);
            return refuse(std::strerror(failure));
        }
        if (got == 0) break;
        data.insert(data.end(), chunk, chunk + got);
    }
    close(fd);
    return initWithData(&data);
}

std::unique_ptr<formatsController> formatsController::initWithData(const std::vector<std::uint8_t>* data) {
    if (data == nullptr) return nullptr;
    FormatList records;
    const std::size_t count = data->size() / kFormatRecordSize;  // a partial last record is ignored
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* bytes = data->data() + i * kFormatRecordSize;
        if (!isFreeSlot(bytes)) records.push_back(decodeRecord(bytes));
    }
    return std::unique_ptr<formatsController>(new formatsController(std::move(records)));
}

FormatList formatsController::getFormats() const { return formats; }

std::optional<std::string> extensionProblem(const FormatRecord& record) {
    const std::string& ext = record.extension;
    const std::string who = "signature record " + std::to_string(record.id);
    if (ext.empty()) return who + " has no extension";
    if (ext.size() > kMaxExtensionLength)
        return who + " has an extension longer than " + std::to_string(kMaxExtensionLength) + " characters";
    // Carved files are named "File0001.<extension>" in one folder. A '/' would put the file
    // in another folder; "." and ".." name a folder wherever the extension stands alone as a
    // name; a NUL cuts the name short in every system call; other control bytes and bytes
    // above ASCII show differently (or not at all) in terminals, the table and other file
    // systems. Printable ASCII without '/' is safe everywhere the name goes.
    for (unsigned char c : ext) {
        if (c < 0x20 || c == 0x7F) return who + " has a control character in its extension";
        if (c > 0x7E) return who + " has a non-ASCII character in its extension";
        if (c == '/') return who + " has a path separator in its extension \"" + ext + "\"";
    }
    if (std::all_of(ext.begin(), ext.end(), [](char c) { return c == '.'; }))
        return who + " has the extension \"" + ext + "\", which names no file type";
    return std::nullopt;
}

std::optional<std::string> firstExtensionProblem(const FormatList& records) {
    for (const FormatRecord& record : records)
        if (auto problem = extensionProblem(record)) return problem;
    return std::nullopt;
}
