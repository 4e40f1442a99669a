// libmpg123 behind the decoder's frame-by-frame loop.
#include "platform/codec/mpg123_decoder.h"

#include <mpg123.h>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <cstring>

#include "platform/avi/avifile.h"
#include "platform/base/platform_error.h"
#include "platform/codec/ffmpeg_support.h"

namespace vexlo::codec {
namespace {

HRESULT Mpg123Failure(const char* call, int code) {
    return Fail(code == MPG123_OUT_OF_MEM ? AVIERR_MEMORY : AVIERR_INTERNAL,
                code == MPG123_OUT_OF_MEM ? ErrorCategory::Memory : ErrorCategory::Internal,
                std::string(call) + " failed: " + mpg123_plain_strerror(code));
}

}  // namespace

void Mpg123Decoder::HandleDeleter::operator()(mpg123_handle_struct* handle) const {
    mpg123_delete(handle);
}

Mpg123Decoder::Mpg123Decoder() = default;
Mpg123Decoder::~Mpg123Decoder() = default;

HRESULT Mpg123Decoder::Open(bool sixteenBits) {
    // Since libmpg123 1.27 this does nothing and may be called from any thread.
    static const int initialised = mpg123_init();
    if (initialised != MPG123_OK) return Mpg123Failure("mpg123_init", initialised);
    sixteenBits_ = sixteenBits;
    int code = MPG123_OK;
    handle_.reset(mpg123_new(nullptr, &code));
    if (!handle_) return Mpg123Failure("mpg123_new", code);
    mpg123_handle* handle = handle_.get();
    // Every frame is audio, as libavcodec takes it: an encoder's info frame
    // decodes as the silence it holds, and nothing is trimmed, so that the
    // frames match the count the parser gave. Each frame fed is whole, so
    // its samples come without waiting for the next.
    if ((code = mpg123_param(handle, MPG123_ADD_FLAGS,
                             MPG123_QUIET | MPG123_IGNORE_INFOFRAME | MPG123_NO_READAHEAD, 0)) !=
            MPG123_OK ||
        (code = mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0)) != MPG123_OK)
        return Mpg123Failure("mpg123_param", code);
    // The stream's own rate and channels, never converted by libmpg123.
    const int encoding = sixteenBits ? MPG123_ENC_SIGNED_16 : MPG123_ENC_FLOAT_32;
    const long* rates = nullptr;
    std::size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    if ((code = mpg123_format_none(handle)) != MPG123_OK)
        return Mpg123Failure("mpg123_format_none", code);
    for (std::size_t i = 0; i < rateCount; ++i) {
        if ((code = mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, encoding)) !=
            MPG123_OK)
            return Mpg123Failure("mpg123_format", code);
    }
    if ((code = mpg123_open_feed(handle)) != MPG123_OK)
        return Mpg123Failure("mpg123_open_feed", code);
    return AVIERR_OK;
}

HRESULT Mpg123Decoder::Feed(const AVPacket& packet) {
    pts_ = packet.pts;
    const int code = mpg123_feed(handle_.get(), packet.data, static_cast<std::size_t>(packet.size));
    return code == MPG123_OK ? AVIERR_OK : Mpg123Failure("mpg123_feed", code);
}

HRESULT Mpg123Decoder::Next(AVFrame* frame, bool& none) {
    none = true;
    for (;;) {
        off_t number = 0;
        unsigned char* audio = nullptr;
        std::size_t bytes = 0;
        const int code = mpg123_decode_frame(handle_.get(), &number, &audio, &bytes);
        if (code == MPG123_NEW_FORMAT) continue;  // the first frame: its format is set
        if (code != MPG123_OK || bytes == 0) return AVIERR_OK;  // more input, or a bad frame
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        if (mpg123_getformat(handle_.get(), &rate, &channels, &encoding) != MPG123_OK ||
            channels < 1 || channels > 2)
            return AVIERR_OK;
        const int sampleBytes = sixteenBits_ ? 2 : 4;
        frame->format = sixteenBits_ ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT;
        frame->sample_rate = static_cast<int>(rate);
        av_channel_layout_default(&frame->ch_layout, channels);
        frame->nb_samples =
            static_cast<int>(bytes / static_cast<std::size_t>(sampleBytes * channels));
        if (av_frame_get_buffer(frame, 0) < 0) return OutOfMemory("a decoded frame");
        std::memcpy(frame->data[0], audio,
                    static_cast<std::size_t>(frame->nb_samples) * sampleBytes * channels);
        frame->pts = pts_;
        none = false;
        return AVIERR_OK;
    }
}

}  // namespace vexlo::codec
