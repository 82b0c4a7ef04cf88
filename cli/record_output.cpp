/*
 * Writes scan results in two forms: recordLine gives one tab-separated line for a found file,
 * resultJson one document for a whole scan. Texts for the lines pass through tabField, which
 * blanks control characters so that a text can neither add a column nor break a line. The JSON
 * keeps such characters, because its own escaping handles tabs and line breaks, and takes the
 * card's names through platform::validCardText alone.
 */
#include "cli/record_output.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "platform/card_text.h"

std::string tabField(std::string_view text) {
    // EXIF texts come from the card: what reaches the user's terminal is valid UTF-8 with its
    // bidirectional controls neutralised, as the window shows it, so that a name cannot read
    // backwards.
    const std::string valid = platform::validCardText(text);
    std::string field;
    // Enough for the whole result: each character is copied or replaced by a blank, so the field
    // never grows past valid.
    field.reserve(valid.size());
    // Besides tabs and line breaks, every other control character too (C1 ones included):
    // an escape sequence must not drive the terminal.
    for (std::size_t at = 0; at < valid.size(); ++at) {
        const auto c = static_cast<unsigned char>(valid[at]);
        const bool c1 = c == 0xC2 && at + 1 < valid.size() && static_cast<unsigned char>(valid[at + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1) {
            field += ' ';
            // Skips the second byte, so the pair becomes one blank and no stray continuation byte
            // is left to spoil the UTF-8.
            if (c1) ++at;
        } else {
            field += valid[at];
        }
    }
    return field;
}

// The column order is what readers of the output rely on. Empty texts still keep their tabs, so
// each line has eleven fields.
std::string recordLine(const FoundFileRecord& record) {
    return std::to_string(record.number) + '\t' + tabField(record.filename) + '\t' + tabField(record.filesize) + '\t' +
           tabField(record.property) + '\t' + tabField(record.extension) + '\t' + std::to_string(record.firstSector) +
           '\t' + std::to_string(record.sizeBytes) + '\t' + std::string(fileEndingText(record.ending)) + '\t' +
           tabField(record.cardName) + '\t' + tabField(record.cardFolder) + '\t' + tabField(record.cardTime) + '\n';
}

namespace {

// These words are part of the JSON output, so changing one changes what its readers have to match.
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
    // The ordered variant keeps the keys in the order they are added here; the plain json type
    // would sort them by name.
    nlohmann::ordered_json doc;
    doc["storage"] = {{"TotalSizeByte", storage.TotalSizeByte},
                      {"mediaSize", storage.mediaSize},
                      {"blockCount", storage.blockCount},
                      {"blockSize", storage.blockSize}};
    // Made an array explicitly, so that a scan without finds gives [] rather than null.
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    // The texts of the card as the window shows them (valid UTF-8, bidirectional controls
    // neutralised): the document is read in terminals too.
    for (const FoundFileRecord& r : records) {
        files.push_back({{"number", r.number},
                         {"filename", platform::validCardText(r.filename)},
                         {"filesize", platform::validCardText(r.filesize)},
                         {"property", platform::validCardText(r.property)},
                         {"extension", platform::validCardText(r.extension)},
                         {"recover", r.recover},
                         {"first_sector", r.firstSector},
                         {"size_bytes", r.sizeBytes},
                         {"ended", std::string(fileEndingText(r.ending))},
                         {"unreadable_sectors", r.unreadableSectors},
                         {"card_name", platform::validCardText(r.cardName)},
                         {"card_folder", platform::validCardText(r.cardFolder)},
                         {"card_time", r.cardTime}});
    }
    doc["files"] = std::move(files);
    doc["sectorsScanned"] = static_cast<std::uint64_t>(outcome.sectorsScanned);
    doc["badSectors"] = outcome.badSectors;
    doc["notReadSectors"] = outcome.notReadSectors;
    doc["filesWithUnreadableSectors"] = outcome.filesWithUnreadableSectors;
    doc["end"] = endName(outcome.end);
    // Present only after a lost device, as failure below is only when one was recorded: readers
    // must expect both keys to be absent.
    if (outcome.end == ScanEnd::deviceLost) doc["lostReason"] = outcome.lostReason;
    if (outcome.failure) {
        doc["failure"] = {{"reason", outcome.failure->reason},
                          {"filename", outcome.failure->filename},
                          {"filesKept", outcome.failure->filesKept}};
    }
    // Indents by two and leaves non-ASCII text unescaped. With the replace handler, invalid UTF-8,
    // possible in a path or reason, becomes U+FFFD; the default handler would throw and lose the
    // whole document.
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + '\n';
}
