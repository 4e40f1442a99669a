// FFmpeg's objects freed by their own functions, and FFmpeg's return codes
// turned into our errors.
#include "platform/codec/ffmpeg_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include <cerrno>

#include "platform/avi/avifile.h"
#include "platform/base/platform_error.h"

namespace vexlo::codec {

// FFmpeg's free functions take the pointer's address so that they can null it. Here that nulls
// only the parameter, a copy, which is enough because the unique_ptr gives up its own pointer
// itself.
void CodecContextDeleter::operator()(AVCodecContext* context) const {
    avcodec_free_context(&context);
}
void FrameDeleter::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void PacketDeleter::operator()(AVPacket* packet) const { av_packet_free(&packet); }
void ResamplerDeleter::operator()(SwrContext* context) const { swr_free(&context); }
// Unlike the others, the parser's close function takes the pointer itself.
void ParserDeleter::operator()(AVCodecParserContext* parser) const { av_parser_close(parser); }
// Drops this one reference; the data goes only with the last reference to it.
void BufferDeleter::operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
void BufferPoolDeleter::operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }

std::string AvErrorText(int code) {
    // av_strerror writes a generic text even for a code it does not know, so the result is usable
    // whatever it returns.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The one way an FFmpeg return code becomes our error: it names the call.
HRESULT FailFfmpeg(HRESULT result, const char* call, int code) {
    // Category and result switch together: for AVERROR(ENOMEM) the caller's `result` is ignored,
    // while the message still names the call.
    const ErrorCategory category =
        code == AVERROR(ENOMEM) ? ErrorCategory::Memory : ErrorCategory::Internal;
    return Fail(code == AVERROR(ENOMEM) ? AVIERR_MEMORY : result, category,
                std::string(call) + " failed: " + AvErrorText(code));
}

HRESULT OutOfMemory(const char* what) {
    return Fail(AVIERR_MEMORY, ErrorCategory::Memory, std::string("no memory for ") + what);
}

}  // namespace vexlo::codec
