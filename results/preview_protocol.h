#pragma once
// The messages between the window and its preview helper (KelvarionPreview), one request
// at a time over a stream socket. A request carries the open carved file as a descriptor
// (SCM_RIGHTS) and the size of the box the picture must fit; the answer carries the
// scaled picture as raw pixels, a clip's duration, or "cannot preview".
// Both ends check everything they read: the helper decodes hostile files and may be
// the one that misbehaves.
#include <chrono>
#include <cstdint>
#include <vector>

// Processor seconds the helper may spend on one request.
constexpr long kPreviewCpuSecondsPerRequest = 5;

// Largest picture that is decoded for a preview, in pixels: above the largest camera
// photos (about 100 megapixels); a header that claims more is refused unread.
constexpr std::int64_t kPreviewPixelLimit = 120'000'000;

// Largest box side that may be asked for, and so the largest picture side in an answer.
constexpr std::int32_t kPreviewMaxSide = 4096;

struct PreviewRequest {
    std::int32_t width = 0;  // the box, 1..kPreviewMaxSide
    std::int32_t height = 0;
    // Given by the window, a new one for each request; its answer carries it back, so that an
    // answer nobody asked for yet (a helper that answered one request twice) is never taken
    // for the answer to the next.
    std::uint32_t number = 0;
};

enum class PreviewStatus : std::uint32_t {
    Picture = 1,        // pixels (and a clip's duration when it is one)
    DurationOnly = 2,   // an audio clip: its duration, no picture
    CannotPreview = 3,  // not a picture the helper can decode
    TooLarge = 4,       // claims more than kPreviewPixelLimit pixels: not decoded
};

struct PreviewAnswer {
    PreviewStatus status = PreviewStatus::CannotPreview;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // 32-bit premultiplied ARGB in native byte order (0xAARRGGBB), rows without padding.
    std::vector<std::uint32_t> pixels;
    std::int64_t durationMs = -1;  // -1: not a clip, or its duration is unknown
};

// The helper's side. readPreviewRequest waits for the next request; it returns false at
// the end of the stream or on a malformed message. fileFd is -1 when none came along
// (it is received close-on-exec; the caller closes it).
bool readPreviewRequest(int socketFd, PreviewRequest& request, int& fileFd);
// The answer to request, with its number.
bool writePreviewAnswer(int socketFd, const PreviewRequest& request, const PreviewAnswer& answer);

// The window's side. Both give up at the deadline; false means the helper is unusable, also
// when the answer carries another request's number.
bool writePreviewRequest(int socketFd, const PreviewRequest& request, int fileFd);
bool readPreviewAnswer(int socketFd, const PreviewRequest& request, PreviewAnswer& answer,
                       std::chrono::steady_clock::time_point deadline);

// A picture of width x height fits the box of the request and has that many pixels.
bool answerFitsRequest(const PreviewAnswer& answer, const PreviewRequest& request);
