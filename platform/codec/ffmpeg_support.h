// What every part of the converting stream needs to hold FFmpeg's objects and
// report its failures: owning pointers with deleters for the structures
// libavcodec, libavutil and libswresample allocate, and the one helper that
// turns an FFmpeg return code into our error. FFmpeg's structures are only
// declared here; their headers stay in the .cpp files.
#pragma once

#include <memory>
#include <string>

#include "platform/base/win_types.h"

struct AVBufferPool;
struct AVBufferRef;
struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace vexlo::codec {

struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const;
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const;
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const;
};
struct ResamplerDeleter {
    void operator()(SwrContext* context) const;
};
struct ParserDeleter {
    void operator()(AVCodecParserContext* parser) const;
};
struct BufferDeleter {
    void operator()(AVBufferRef* buffer) const;
};
// The pool goes once the last of its buffers is given back.
struct BufferPoolDeleter {
    void operator()(AVBufferPool* pool) const;
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerDeleter>;
using ParserPtr = std::unique_ptr<AVCodecParserContext, ParserDeleter>;
using BufferPtr = std::unique_ptr<AVBufferRef, BufferDeleter>;
using BufferPoolPtr = std::unique_ptr<AVBufferPool, BufferPoolDeleter>;

// FFmpeg's text for an AVERROR code.
[[nodiscard]] std::string AvErrorText(int code);

// The one way an FFmpeg return code becomes our error: it names the call.
// Records the failure and returns `result`, or AVIERR_MEMORY when `code`
// is AVERROR(ENOMEM).
HRESULT FailFfmpeg(HRESULT result, const char* call, int code);

// Records that there was no memory for `what` and returns AVIERR_MEMORY.
HRESULT OutOfMemory(const char* what);

}  // namespace vexlo::codec
