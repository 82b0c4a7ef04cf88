// Compiles the readable signature table into the 64-byte records of kelvarion.pnn.
// Any bad row stops the build with its line number, and no output is left behind.
//
//   make_pnn <table.tsv> <kelvarion.pnn>
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/formats_controller.h"

namespace {

constexpr int kMaxCategory = 3;  // photos, video, audio clips: the dialog's pages
// Two: MP3's frame rows, whose files the carver checks further before one starts; the table
// keeps every other row at four or more.
constexpr std::size_t kMinFixedHeaderBytes = 2;
constexpr std::size_t kMaxMemoLength = 31;  // leaves room for the terminating zero byte
// No row may take this id: parseRow accepts 0 to 65534, which fits the two id bytes that encode
// writes.
constexpr long kFreeSlotId = 0xFFFF;

// Says only what is wrong with a row; readTable catches it and adds the file and line number,
// while other exceptions pass through it unchanged.
struct BadRow : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    // getline yields no empty field after a final tab, so it is added here. Without this, a row
    // with an empty memo would count four columns instead of five and be refused.
    if (!line.empty() && line.back() == '\t') fields.emplace_back();
    return fields;
}

long parseNumber(const std::string& text, const char* what) {
    // Digits only, so a sign, a space or a decimal point is refused rather than skipped or cut
    // off, as stol would do.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        throw BadRow(std::string(what) + " \"" + text + "\" is not a number");
    // At most six digits, leading zeros included, so stol cannot overflow; the callers then apply
    // their own narrower ranges.
    if (text.size() > 6) throw BadRow(std::string(what) + " \"" + text + "\" is out of range");
    return std::stol(text);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::array<std::uint8_t, kHeaderLength> parseHeader(const std::string& text) {
    // Spaces may stand anywhere between digits, so "FF D8" and "FFD8" read alike; the length is
    // checked on the digits alone.
    std::string digits;
    for (char c : text) {
        if (c == ' ') continue;
        if (hexDigit(c) < 0) throw BadRow("header holds the character '" + std::string(1, c) + "', not a hex digit");
        digits += c;
    }
    if (digits.size() != 2 * kHeaderLength)
        throw BadRow("header has " + std::to_string(digits.size()) + " hex digits, not " +
                     std::to_string(2 * kHeaderLength));
    std::array<std::uint8_t, kHeaderLength> header{};
    for (std::size_t i = 0; i < kHeaderLength; ++i)
        header[i] = static_cast<std::uint8_t>(hexDigit(digits[2 * i]) * 16 + hexDigit(digits[2 * i + 1]));
    // A wildcard is written in the table as its own byte value, so a header byte that happens to
    // equal kHeaderWildcard counts as not fixed.
    const auto fixed = std::count_if(header.begin(), header.end(), [](std::uint8_t b) { return b != kHeaderWildcard; });
    if (static_cast<std::size_t>(fixed) < kMinFixedHeaderBytes)
        throw BadRow("header has only " + std::to_string(fixed) + " fixed bytes, at least " +
                     std::to_string(kMinFixedHeaderBytes) + " are needed");
    return header;
}

FormatRecord parseRow(const std::string& line) {
    const auto fields = splitTabs(line);
    if (fields.size() != 5)
        throw BadRow("expected 5 tab-separated columns (id, category, extension, header, memo), found " +
                     std::to_string(fields.size()));
    FormatRecord record;
    const long id = parseNumber(fields[0], "id");
    // Checked while still a long; parseNumber lets through values up to 999999, more than the
    // record's two id bytes can hold.
    if (id >= kFreeSlotId) throw BadRow("id " + fields[0] + " is out of range 0.." + std::to_string(kFreeSlotId - 1));
    record.id = static_cast<int>(id);
    const long category = parseNumber(fields[1], "category");
    if (category < 1 || category > kMaxCategory)
        throw BadRow("category " + fields[1] + " is outside 1.." + std::to_string(kMaxCategory));
    record.category = static_cast<int>(category);
    record.extension = fields[2];
    if (auto problem = extensionProblem(record)) throw BadRow(*problem);
    record.header = parseHeader(fields[3]);
    record.memo = fields[4];
    // The length is in bytes, not letters: an accented letter in UTF-8 uses up two of the 31.
    if (record.memo.size() > kMaxMemoLength)
        throw BadRow("memo is longer than " + std::to_string(kMaxMemoLength) + " characters");
    return record;
}

// Header rows and blank lines carry no record.
bool isComment(const std::string& line) {
    const auto first = line.find_first_not_of(" \t");
    return first == std::string::npos || line[first] == '#';
}

// Lays a record out at fixed offsets: id at 0, category at 2, extension at 3, header at 9, memo at
// 25. The copies check no lengths, so the record must already have passed parseRow; a longer
// extension would run into the header's place.
std::array<std::uint8_t, kFormatRecordSize> encode(const FormatRecord& record) {
    std::array<std::uint8_t, kFormatRecordSize> bytes{};  // zero padding and reserved bytes
    // The id is stored low byte first: 300 becomes 44, then 1, as 300 = 1 * 256 + 44.
    bytes[0] = static_cast<std::uint8_t>(record.id & 0xFF);
    bytes[1] = static_cast<std::uint8_t>(record.id >> 8);
    bytes[2] = static_cast<std::uint8_t>(record.category);
    std::copy(record.extension.begin(), record.extension.end(), bytes.begin() + 3);
    std::copy(record.header.begin(), record.header.end(), bytes.begin() + 9);
    std::copy(record.memo.begin(), record.memo.end(), bytes.begin() + 25);
    return bytes;
}

FormatList readTable(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    FormatList records;
    std::set<int> ids;
    // Maps each header to the line that first used it, so that the message about a repeat can name
    // that line.
    std::map<std::array<std::uint8_t, kHeaderLength>, int> headerLines;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // A table with Windows line ends leaves a carriage return on each line, which would
        // otherwise become the last character of the memo.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Skipped lines still advance the counter, so reported numbers match what an editor shows.
        if (isComment(line)) continue;
        try {
            FormatRecord record = parseRow(line);
            if (!ids.insert(record.id).second) throw BadRow("id " + std::to_string(record.id) + " is used twice");
            // A second record with the same header could never win a sector.
            if (auto [it, fresh] = headerLines.emplace(record.header, number); !fresh)
                throw BadRow("header repeats the one of line " + std::to_string(it->second));
            records.push_back(std::move(record));
        } catch (const BadRow& bad) {
            throw std::runtime_error(path.string() + ":" + std::to_string(number) + ": " + bad.what());
        }
    }
    return records;
}

void writeDatabase(const FormatList& records, const std::filesystem::path& path) {
    // The records go to a neighbouring name first, and the rename comes only after a successful
    // close, so an interrupted write never leaves a half-written database under the real name.
    const std::filesystem::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        for (const FormatRecord& record : records) {
            const auto bytes = encode(record);
            out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        // Closing flushes the buffer, and a full disk may show only then, so the stream is tested
        // after it.
        out.close();
        if (!out) throw std::runtime_error("cannot write " + partial.string());
    }
    std::filesystem::rename(partial, path);
}

// The compiled file must read back as exactly the table's records.
void verifyRoundTrip(const FormatList& records, const std::filesystem::path& path) {
    // Reads the renamed file back through the catalogue's own reader, so a layout that encode and
    // the reader disagree on stops the build. A reader that could not be made counts as a failure
    // too.
    const auto reader = formatsController::initWithFile(path);
    if (!reader || reader->getFormats() != records)
        throw std::runtime_error(path.string() + " does not read back as the table's records");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_pnn <table.tsv> <kelvarion.pnn>\n";
        return 2;
    }
    const std::filesystem::path output = argv[2];
    try {
        const FormatList records = readTable(argv[1]);
        writeDatabase(records, output);
        verifyRoundTrip(records, output);
    } catch (const std::exception& e) {
        std::cerr << "make_pnn: " << e.what() << "\n";
        // Any failure, even an unreadable table, also removes an output left by an earlier run, so
        // a stale database cannot pass for this build's result. The error_code overloads keep a
        // failed removal from throwing out of the handler.
        std::error_code ignored;
        std::filesystem::remove(output, ignored);
        std::filesystem::remove(output.string() + ".partial", ignored);
        return 1;
    }
    return 0;
}
