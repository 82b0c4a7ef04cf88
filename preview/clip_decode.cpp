// Clips: FFmpeg's demuxers and decoders, reading the file through its descriptor.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "preview/preview_decode.h"

namespace preview {

namespace {

// Only the containers that cameras, phones and recorders write are opened: FFmpeg's
// other demuxers (playlists, network protocols, images) never see card bytes.
constexpr const char* kContainers = "avi,mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,wav,mp3,flac,ogg,aiff,amr,mpeg";
constexpr int kIoBufferSize = 64 * 1024;
// How many packets are read after the seek before the frame is given up.
constexpr int kMaxPackets = 2000;

struct FileSource {
    int fd;
    std::int64_t size;
    std::int64_t position = 0;
};

int readPacket(void* opaque, std::uint8_t* buffer, int size) {
    auto* source = static_cast<FileSource*>(opaque);
    const ssize_t got = pread(source->fd, buffer, static_cast<std::size_t>(size), source->position);
    if (got < 0) return AVERROR(EIO);
    if (got == 0) return AVERROR_EOF;
    source->position += got;
    return static_cast<int>(got);
}

std::int64_t seekTo(void* opaque, std::int64_t offset, int whence) {
    auto* source = static_cast<FileSource*>(opaque);
    std::int64_t target = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return source->size;
        case SEEK_SET: target = offset; break;
        case SEEK_CUR: target = source->position + offset; break;
        case SEEK_END: target = source->size + offset; break;
        default: return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    source->position = target;
    return target;
}

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct IoCloser {
    void operator()(AVIOContext* io) const {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct CodecCloser {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct PacketCloser {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameCloser {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ScalerCloser {
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

PreviewAnswer durationAnswer(PreviewStatus status, std::int64_t durationMs) {
    PreviewAnswer answer;
    answer.status = status;
    answer.durationMs = durationMs;
    return answer;
}

// The frame as a picture that fits the box.
QImage frameImage(const AVFrame& frame, const PreviewRequest& request) {
    if (frame.width <= 0 || frame.height <= 0) return {};
    if (std::int64_t{frame.width} * frame.height > kPreviewPixelLimit) return {};
    const QSize size = fittedSize(QSize(frame.width, frame.height), request);
    const std::unique_ptr<SwsContext, ScalerCloser> scaler(
        sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), size.width(), size.height(),
                       AV_PIX_FMT_RGB32, SWS_AREA, nullptr, nullptr, nullptr));
    if (!scaler) return {};
    // The scaler's vector code writes past a row's last pixel: it gets rows aligned to 64
    // bytes and a spare row, and the picture is copied out of them.
    const int stride = (size.width() * 4 + 63) / 64 * 64;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * (size.height() + 1));
    std::uint8_t* planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
    int strides[4] = {stride, 0, 0, 0};
    if (sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) != size.height())
        return {};
    return QImage(pixels.data(), size.width(), size.height(), stride, QImage::Format_RGB32).copy();
}

}  // namespace

PreviewAnswer clipPreview(int fd, const PreviewRequest& request) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size <= 0) return {};
    FileSource source{fd, st.st_size};

    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
    if (!buffer) return {};
    std::unique_ptr<AVIOContext, IoCloser> io(
        avio_alloc_context(buffer, kIoBufferSize, 0, &source, &readPacket, nullptr, &seekTo));
    if (!io) {
        av_free(buffer);
        return {};
    }
    AVFormatContext* rawFormat = avformat_alloc_context();
    if (!rawFormat) return {};
    rawFormat->pb = io.get();
    rawFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kContainers, 0);
    const int opened = avformat_open_input(&rawFormat, nullptr, nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return {};  // avformat_open_input frees the context on failure
    const std::unique_ptr<AVFormatContext, FormatCloser> format(rawFormat);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return {};

    const std::int64_t durationMs =
        format->duration > 0 ? av_rescale(format->duration, 1000, AV_TIME_BASE) : std::int64_t{-1};
    const AVCodec* decoder = nullptr;
    const int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (streamIndex < 0 || !decoder) {
        const bool audio = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
        return audio ? durationAnswer(PreviewStatus::DurationOnly, durationMs) : PreviewAnswer{};
    }
    AVStream* stream = format->streams[streamIndex];
    const std::unique_ptr<AVCodecContext, CodecCloser> codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0) return {};
    // One thread: the processor time limit then is the wall time the window waits.
    codec->thread_count = 1;
    // Frames that no other frame refers to are only passed on the way to the point
    // sought: not decoding them nearly halves the way for clips with B-frames.
    codec->skip_frame = AVDISCARD_NONREF;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return {};

    // About one second in, or the middle of a shorter clip.
    std::int64_t targetMs = 1000;
    if (durationMs >= 0 && durationMs < 2000) targetMs = durationMs / 2;
    const std::int64_t target = av_rescale_q(targetMs, AVRational{1, 1000}, stream->time_base);
    const bool sought = targetMs > 0 && av_seek_frame(format.get(), streamIndex, target, AVSEEK_FLAG_BACKWARD) >= 0;
    if (sought) avcodec_flush_buffers(codec.get());

    const std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    const std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    const std::unique_ptr<AVFrame, FrameCloser> chosen(av_frame_alloc());
    if (!packet || !frame || !chosen) return {};
    bool haveFrame = false;
    bool draining = false;
    for (int packets = 0; packets < kMaxPackets;) {
        if (!draining) {
            const int read = av_read_frame(format.get(), packet.get());
            if (read < 0) {
                draining = true;
                avcodec_send_packet(codec.get(), nullptr);
            } else {
                ++packets;
                const bool ours = packet->stream_index == streamIndex;
                if (ours) avcodec_send_packet(codec.get(), packet.get());
                av_packet_unref(packet.get());
                if (!ours) continue;
            }
        }
        int received;
        bool reached = false;
        while ((received = avcodec_receive_frame(codec.get(), frame.get())) == 0) {
            av_frame_unref(chosen.get());
            av_frame_move_ref(chosen.get(), frame.get());
            haveFrame = true;
            const std::int64_t pts = chosen->best_effort_timestamp;
            // Frames before the point sought lead up to it; one without a time is taken.
            if (!sought || pts == AV_NOPTS_VALUE || pts >= target) {
                reached = true;
                break;
            }
        }
        if (reached || (draining && received != 0)) break;
    }
    if (!haveFrame) return durationAnswer(PreviewStatus::CannotPreview, durationMs);
    return pictureAnswer(frameImage(*chosen, request), request, durationMs);
}

}  // namespace preview
