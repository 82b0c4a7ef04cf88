#include "scan/jpeg_decode_check.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t declared before it
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstddef>

namespace {

constexpr std::size_t kReadBytes = 64 * 1024;

// The most memory libjpeg may take for one check (a progressive JPEG keeps all its
// coefficients): a larger picture fails the check and its file stays as it was cut.
constexpr long kMostDecoderMemory = 48L << 20;

// libjpeg's source, reading the runs one after the other; past their end, or after a failed
// read, it gives an end-of-image marker and the check fails.
struct runSource {
    jpeg_source_mgr manager{};
    DeviceReader* reader = nullptr;
    int fd = -1;
    const std::vector<deviceRun>* runs = nullptr;
    std::size_t run = 0;
    std::uint64_t inRun = 0;  // bytes of runs[run] already given
    bool ranOut = false;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kReadBytes);
};

struct checkErrors {
    jpeg_error_mgr manager{};
    std::jmp_buf failed{};
};

const JOCTET kEndOfImage[] = {0xFF, 0xD9};

boolean fillInput(j_decompress_ptr info) {
    auto& source = *reinterpret_cast<runSource*>(info->src);
    while (source.run < source.runs->size() && source.inRun == (*source.runs)[source.run].bytes) {
        ++source.run;
        source.inRun = 0;
    }
    if (source.run == source.runs->size()) {
        source.ranOut = true;
    } else {
        const deviceRun& run = (*source.runs)[source.run];
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBytes, run.bytes - source.inRun));
        const ssize_t got = source.reader->readAt(source.fd, source.buffer.data(), wanted,
                                                  static_cast<std::int64_t>(run.offset + source.inRun));
        if (got > 0) {
            source.inRun += static_cast<std::uint64_t>(got);
            source.manager.next_input_byte = source.buffer.data();
            source.manager.bytes_in_buffer = static_cast<std::size_t>(got);
            return TRUE;
        }
        source.ranOut = true;
    }
    source.manager.next_input_byte = kEndOfImage;
    source.manager.bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
}

void skipInput(j_decompress_ptr info, long count) {
    auto& manager = *info->src;
    while (count > 0) {
        if (manager.bytes_in_buffer == 0) fillInput(info);
        const auto step = std::min<std::size_t>(manager.bytes_in_buffer, static_cast<std::size_t>(count));
        manager.next_input_byte += step;
        manager.bytes_in_buffer -= step;
        count -= static_cast<long>(step);
    }
}

void noop(j_decompress_ptr) {}

[[noreturn]] void failCheck(j_common_ptr info) { std::longjmp(reinterpret_cast<checkErrors*>(info->err)->failed, 1); }

// A warning (level -1) is corrupt data: the check fails at once. Trace messages are ignored.
void onMessage(j_common_ptr info, int level) {
    if (level < 0) failCheck(info);
}

}  // namespace

bool jpegDecodesCleanly(DeviceReader& reader, int fd, const std::vector<deviceRun>& runs) {
    jpeg_decompress_struct info{};
    checkErrors errors;
    runSource source;
    source.reader = &reader;
    source.fd = fd;
    source.runs = &runs;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = failCheck;
    errors.manager.emit_message = onMessage;
    // After setjmp nothing with a destructor is made or changed: a failure jumps back here. The
    // row is libjpeg's own, freed with it.
    if (setjmp(errors.failed) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = kMostDecoderMemory;
    source.manager.init_source = noop;
    source.manager.fill_input_buffer = fillInput;
    source.manager.skip_input_data = skipInput;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = noop;
    info.src = &source.manager;
    jpeg_read_header(&info, TRUE);
    info.scale_num = 1;
    info.scale_denom = 8;
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&info);
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               info.output_width * static_cast<JDIMENSION>(info.output_components), 1);
    while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, row, 1);
    jpeg_finish_decompress(&info);
    const bool whole = !source.ranOut;
    jpeg_destroy_decompress(&info);
    return whole;
}
