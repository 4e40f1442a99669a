// MPEG audio layer 3 decoded by libmpg123, frame by frame: the decoder the
// converting stream uses for MP3, which takes about a fifth fewer
// instructions a frame than libavcodec's. It is fed the frames that
// FFmpeg's parser cuts, one at a time, and gives the samples of each at once
// (no read-ahead), so a decoded frame belongs to the packet just fed. Its
// output is interleaved, 16-bit or float. It is for this room's .cpp files
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/base/win_types.h"

struct AVFrame;
struct AVPacket;
struct mpg123_handle_struct;

namespace vexlo::codec {

class Mpg123Decoder {
public:
    Mpg123Decoder();
    ~Mpg123Decoder();
    Mpg123Decoder(const Mpg123Decoder&) = delete;
    Mpg123Decoder& operator=(const Mpg123Decoder&) = delete;

    // Opens the decoder for float output, or 16-bit output when `sixteenBits`.
    // Fails with AVIERR_MEMORY or AVIERR_INTERNAL when libmpg123 cannot be
    // set up.
    HRESULT Open(bool sixteenBits);

    // Hands over one frame's bytes; the samples come from Next.
    HRESULT Feed(const AVPacket& packet);

    // The samples of the frame last fed, into `frame` (with the packet's
    // timestamp); `none` when it gave none (a frame that is no audio, or
    // damaged and dropped). Fails with AVIERR_MEMORY when no frame can be
    // allocated.
    HRESULT Next(AVFrame* frame, bool& none);

private:
    struct HandleDeleter {
        void operator()(mpg123_handle_struct* handle) const;
    };
    std::unique_ptr<mpg123_handle_struct, HandleDeleter> handle_;
    bool sixteenBits_ = true;
    std::int64_t pts_ = 0;  // of the packet last fed
};

}  // namespace vexlo::codec
