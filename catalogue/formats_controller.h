#pragma once
// Reader of the signature database: a plain sequence of 64-byte records.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/format_record.h"

constexpr std::size_t kFormatRecordSize = 64;
constexpr std::size_t kMaxExtensionLength = 5;
// A database with more records than this is refused before it is read.
constexpr std::size_t kMaxFormatRecords = 65536;

class formatsController {
public:
    // The reader of the file's content, or none when the file cannot be read or is not a
    // regular file of at most kMaxFormatRecords records (why, in error, when given).
    static std::unique_ptr<formatsController> initWithFile(const std::filesystem::path& path,
                                                           std::string* error = nullptr);
    // The reader of a database held in memory; none when no block is given (null),
    // a reader with an empty list for an empty block.
    static std::unique_ptr<formatsController> initWithData(const std::vector<std::uint8_t>* data);

    // A copy of the list; the caller owns it.
    FormatList getFormats() const;

private:
    explicit formatsController(FormatList records);

    const FormatList formats;  // file order, free slots left out; built once
};

// Why a record's extension cannot be used as a carved file's extension, or nothing
// when it can. The reader takes fields as they stand; code that builds file names from
// an outside database checks them with this first.
std::optional<std::string> extensionProblem(const FormatRecord& record);

// The first problem among the records of a list, or nothing when all are usable.
std::optional<std::string> firstExtensionProblem(const FormatList& records);
