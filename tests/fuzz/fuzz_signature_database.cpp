// The signature database reader and the extension check on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "catalogue/formats_controller.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    const auto reader = formatsController::initWithData(&bytes);
    FUZZ_CHECK(reader != nullptr);
    const FormatList formats = reader->getFormats();
    FUZZ_CHECK(formats.size() <= size / kFormatRecordSize);
    for (const FormatRecord& record : formats) {
        FUZZ_CHECK(record.id != 0xFFFF);
        FUZZ_CHECK(record.extension.size() <= 6);
        FUZZ_CHECK(record.memo.size() <= 32);
        // A usable extension is one plain, printable file name suffix.
        if (!extensionProblem(record)) {
            FUZZ_CHECK(!record.extension.empty() && record.extension.size() <= kMaxExtensionLength);
            FUZZ_CHECK(record.extension.find('/') == std::string::npos);
            FUZZ_CHECK(record.extension.find('\0') == std::string::npos);
        }
    }
    firstExtensionProblem(formats);
    return 0;
}
