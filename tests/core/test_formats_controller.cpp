/*
 * Checks the reader of the file type database and the test that tells whether a record's extension
 * can name a file. Database blocks are built in memory: record lays out one 64-byte entry, concat
 * joins entries in order, and read passes the block to formatsController and returns the decoded
 * list. The first group of tests pins down record boundaries, field limits, trimming and order,
 * and one of them goes through a real file. The ExtensionProblem tests skip the decoding and fill
 * FormatRecord values directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalogue/formats_controller.h"
#include "printers.h"
#include "scratch_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One 64-byte record laid out as the database stores it.
Bytes record(std::uint8_t idLow, std::uint8_t idHigh, std::uint8_t category, const std::string& extensionField,
             const std::string& memoField = "", std::uint8_t headerFill = 0x88) {
    // Offsets: id at 0 and 1, category at 2, six extension bytes from 3, sixteen header bytes from
    // 9, thirty-two memo bytes from 25, and seven reserved bytes from 57. Nothing checks the
    // lengths: an extension beyond six bytes is overwritten by the header fill, and a memo beyond
    // 32 spills into the reserved bytes.
    Bytes bytes(kFormatRecordSize, 0);
    bytes[0] = idLow;
    bytes[1] = idHigh;
    bytes[2] = category;
    std::copy(extensionField.begin(), extensionField.end(), bytes.begin() + 3);
    std::fill(bytes.begin() + 9, bytes.begin() + 25, headerFill);
    std::copy(memoField.begin(), memoField.end(), bytes.begin() + 25);
    return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

FormatList read(const Bytes& data) {
    // The reader gets a pointer to the block, so a temporary passed by a caller is still alive
    // here: it lasts until the caller's full expression ends.
    auto reader = formatsController::initWithData(&data);
    EXPECT_NE(reader, nullptr);
    // A missing reader has already failed the expectation above; the empty list lets the test go
    // on without dereferencing null.
    return reader ? reader->getFormats() : FormatList{};
}

std::vector<std::string> extensions(const FormatList& list) {
    std::vector<std::string> names;
    for (const auto& r : list) names.push_back(r.extension);
    return names;
}

}  // namespace

TEST(FormatsController, NoBlockGivesNoReaderButAnEmptyBlockGivesAnEmptyList) {
    EXPECT_EQ(formatsController::initWithData(nullptr), nullptr);
    EXPECT_TRUE(read(Bytes{}).empty());
    // One byte short of a record, so there is no whole record to decode.
    EXPECT_TRUE(read(Bytes(63, 0x41)).empty());
}

TEST(FormatsController, BytesAfterTheLastWholeRecordAreIgnored) {
    Bytes data = concat({record(1, 0, 1, "JPG"), record(2, 0, 2, "AVI")});
    data.push_back(3);  // 130 bytes: a partial third record
    data.push_back(0);
    const FormatList list = read(data);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].id, 2);
    EXPECT_EQ(list[1].extension, "AVI");
}

// Only an id with both bytes 0xFF marks a free slot. A single 0xFF is an ordinary id: FF 00 reads
// as 255, and 00 FF as 255 * 256 = 65280.
TEST(FormatsController, FreeSlotIsSkippedOtherIdsDecodeLowByteFirst) {
    const FormatList list = read(concat({record(0xFF, 0xFF, 1, "JPG"), record(0xFF, 0x00, 1, "TIF"),
                                         record(0x00, 0xFF, 2, "MOV"), record(0x34, 0x12, 3, "WAV")}));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, 255);
    EXPECT_EQ(list[0].extension, "TIF");
    EXPECT_EQ(list[1].id, 65280);
    EXPECT_EQ(list[2].id, 0x1234);
    EXPECT_EQ(list[2].category, 3);
}

TEST(FormatsController, TextFieldsStopAtTheFirstZeroAndLoseBlanksAtBothEnds) {
    struct Case {
        std::string field;
        std::string expected;
    };
    // The explicit length 6 keeps the zero bytes in the string; built from the bare literal it
    // would stop at the first one. The field of blanks alone decodes to an empty extension, yet
    // its record stays in the list.
    const std::vector<Case> cases{
        {std::string("JPG\0\0\0", 6), "JPG"}, {std::string(" JPG \0", 6), "JPG"}, {std::string("\tMOV\t\0", 6), "MOV"},
        {std::string("AB\0CD\0", 6), "AB"},   {std::string("   \0\0\0", 6), ""},
    };
    for (const Case& c : cases) {
        const FormatList list = read(record(1, 0, 1, c.field));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].extension, c.expected) << "field \"" << c.field << "\"";
    }
}

TEST(FormatsController, ExtensionWithoutZeroByteEndsAtItsField) {
    // The six extension bytes run straight into the header; the header must not leak in.
    Bytes data = record(1, 0, 1, "ABCDEF", "memo", 0x41);
    // The header is filled with 0x41, the letter A, so reading past the six bytes would show up as
    // extra letters.
    const FormatList list = read(data);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].extension, "ABCDEF");
}

TEST(FormatsController, MemoWithoutZeroByteEndsAtItsField) {
    Bytes data = record(1, 0, 1, "JPG", std::string(32, 'm'));
    std::fill(data.begin() + 57, data.end(), 'r');  // reserved bytes right behind the memo
    const FormatList list = read(data);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].memo, std::string(32, 'm'));
}

// Unlike the text fields, the header has no terminator: its zero bytes and 0x88 bytes must come
// through unchanged, while the memo in the same record loses its outer blanks.
TEST(FormatsController, HeaderIsCopiedVerbatimWildcardsIncluded) {
    Bytes data = record(7, 0, 1, "JPG", " Exif photo ");
    const std::array<std::uint8_t, 16> header{0xFF, 0xD8, 0xFF, 0xE1, 0x88, 0x88, 'E',  'x',
                                              'i',  'f',  0x00, 0x00, 0x88, 0x00, 0xFF, 0x88};
    std::copy(header.begin(), header.end(), data.begin() + 9);
    const FormatList list = read(data);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].header, header);
    EXPECT_EQ(list[0].memo, "Exif photo");
}

TEST(FormatsController, KeepsTheFileOrderAndHandsOutCopies) {
    auto data = concat({record(1, 0, 2, "MOV"), record(2, 0, 1, "JPG"), record(3, 0, 2, "MOV")});
    auto reader = formatsController::initWithData(&data);
    ASSERT_NE(reader, nullptr);
    FormatList first = reader->getFormats();
    EXPECT_EQ(extensions(first), (std::vector<std::string>{"MOV", "JPG", "MOV"}));
    // Emptying the first list must not touch what the reader hands out next.
    first.clear();
    const FormatList second = reader->getFormats();
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[2].id, 3);
}

TEST(FormatsController, ReadsAFileAndRefusesAMissingOne) {
    scratchDir dir;
    const auto path = dir / "two.pnn";
    const Bytes data = concat({record(1, 0, 1, "JPG"), record(2, 0, 2, "AVI")});
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the reader opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    auto reader = formatsController::initWithFile(path);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(extensions(reader->getFormats()), (std::vector<std::string>{"JPG", "AVI"}));
    EXPECT_EQ(formatsController::initWithFile(dir / "absent.pnn"), nullptr);
    EXPECT_EQ(formatsController::initWithFile(dir.path()), nullptr);  // a folder is not a readable file
}

TEST(ExtensionProblem, RefusesExtensionsThatCannotNameAFile) {
    struct Case {
        std::string extension;
        bool usable;
    };
    // Dots are refused only when nothing else is there, so "a.b" passes and "..." does not.
    // Control characters, bytes beyond ASCII and a slash are refused, as is the six-letter
    // "ABCDEF", although the reader decodes such a field in full.
    const std::vector<Case> cases{
        {"JPG", true},
        {"3GP", true},
        {"jpeg", true},
        {"a.b", true},
        {"", false},
        {"/", false},
        {"a/b", false},
        {".", false},
        {"..", false},
        {"...", false},
        {std::string("J\0G", 3), false},
        {"J\nG", false},
        {"\x1b[2J", false},
        {"J\x7f", false},
        {"J\xc3\xa9", false},
        {"ABCDEF", false},
    };
    for (const Case& c : cases) {
        FormatRecord r;
        r.id = 42;
        r.extension = c.extension;
        const auto problem = extensionProblem(r);
        EXPECT_EQ(!problem.has_value(), c.usable) << "extension \"" << c.extension << "\"";
        if (problem) {
            // The message has to carry the record's id, so that the bad entry can be found.
            EXPECT_NE(problem->find("42"), std::string::npos) << *problem;
        }
    }
}

// Records 2 and 3 are both unusable; the report must name the earlier one. Cut down to its first
// record, the list has no problem, and neither has an empty list.
TEST(ExtensionProblem, AListReportsItsFirstBadRecord) {
    FormatList list(3);
    list[0].id = 1;
    list[0].extension = "JPG";
    list[1].id = 2;
    list[1].extension = "..";
    list[2].id = 3;
    list[2].extension = "";
    const auto problem = firstExtensionProblem(list);
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find("record 2"), std::string::npos) << *problem;
    list.resize(1);
    EXPECT_FALSE(firstExtensionProblem(list).has_value());
    EXPECT_FALSE(firstExtensionProblem({}).has_value());
}
