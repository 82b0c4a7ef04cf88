#include "cli/record_output.h"

#include <cstdint>

#include <nlohmann/json.hpp>

std::string tabField(std::string_view text) {
    std::string field(text);
    // Besides tabs and line breaks, every other control character too: EXIF texts come
    // from the card, and an escape sequence in them must not drive the user's terminal.
    for (char& c : field)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return field;
}

std::string recordLine(const FoundFileRecord& record) {
    return std::to_string(record.number) + '\t' + tabField(record.filename) + '\t' + tabField(record.filesize) + '\t' +
           tabField(record.property) + '\t' + tabField(record.extension) + '\t' + std::to_string(record.firstSector) +
           '\t' + std::to_string(record.sizeBytes) + '\t' + std::string(fileEndingText(record.ending)) + '\n';
}

namespace {

const char* endName(ScanEnd end) {
    switch (end) {
        case ScanEnd::notStarted: return "not started";
        case ScanEnd::deviceEnd: return "complete";
        case ScanEnd::sourceEnded: return "source ended early";
        case ScanEnd::stopped: return "stopped";
        case ScanEnd::storeFailure: return "failed";
        case ScanEnd::deviceLost: return "device lost";
    }
    return "unknown";
}

}  // namespace

std::string resultJson(const StorageInfo& storage, const std::vector<FoundFileRecord>& records,
                       const ScanOutcome& outcome) {
    nlohmann::ordered_json doc;
    doc["storage"] = {{"TotalSizeByte", storage.TotalSizeByte},
                      {"mediaSize", storage.mediaSize},
                      {"blockCount", storage.blockCount},
                      {"blockSize", storage.blockSize}};
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const FoundFileRecord& r : records) {
        files.push_back({{"number", r.number},
                         {"filename", r.filename},
                         {"filesize", r.filesize},
                         {"property", r.property},
                         {"extension", r.extension},
                         {"recover", r.recover},
                         {"first_sector", r.firstSector},
                         {"size_bytes", r.sizeBytes},
                         {"ended", std::string(fileEndingText(r.ending))},
                         {"unreadable_sectors", r.unreadableSectors}});
    }
    doc["files"] = std::move(files);
    doc["sectorsScanned"] = static_cast<std::uint64_t>(outcome.sectorsScanned);
    doc["badSectors"] = outcome.badSectors;
    doc["notReadSectors"] = outcome.notReadSectors;
    doc["filesWithUnreadableSectors"] = outcome.filesWithUnreadableSectors;
    doc["end"] = endName(outcome.end);
    if (outcome.end == ScanEnd::deviceLost) doc["lostReason"] = outcome.lostReason;
    if (outcome.failure) {
        doc["failure"] = {{"reason", outcome.failure->reason},
                          {"filename", outcome.failure->filename},
                          {"filesKept", outcome.failure->filesKept}};
    }
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + '\n';
}
