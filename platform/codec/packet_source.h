// The source's bytes, in padded, reference-counted runs that packets can point
// into without a copy, and their cutting into packets for the decoder.
//
// The source's audio arrives as one run of bytes (an image of the whole track
// has no chunk boundaries), so packets for the decoder are cut from the bytes:
// whole sample frames for PCM, one block for ADPCM and GSM, the frames that
// FFmpeg's parser finds for MPEG audio, AC-3, DTS and ADTS AAC. Raw AAC frames
// carry no length; the decoder is given the whole run and finds the frames.
// Vorbis packets, which carry no length either, are cut where the source
// says each begins (SourceInput::packetBegins).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/avi/audio_bytes.h"
#include "platform/avi/avifile.h"
#include "platform/codec/decoder_choice.h"
#include "platform/codec/ffmpeg_support.h"

namespace vexlo::codec {

// Source bytes are pulled in runs of this size (or one source sample, if larger).
constexpr int kReadChunkBytes = 256 * 1024;

// Where a decoder's bytes come from: the source stream through its
// interface; its byte-addressed reads, read from the first byte in runs as an
// image is; or, for a stream over a WAVE image (or bytes fetched for a piece
// of a track), a range of bytes in place.
struct SourceInput {
    PAVISTREAM stream = nullptr;
    std::optional<std::span<const std::byte>> bytes;
    AudioBytes* audio = nullptr;  // when `bytes` is not set
    // A piece of a whole-track read that alone holds the image gives the
    // image's pages back as it goes: `bytes` begin at data offset
    // `bytesOffset`, and data bytes [releaseBegin, releaseEnd) are read by
    // this piece alone.
    bool release = false;
    std::size_t bytesOffset = 0;
    std::size_t releaseBegin = 0;
    std::size_t releaseEnd = 0;
    // Where each packet of the whole track begins, when the source says so
    // (AudioBytes::PacketBegins, WaveImagePacketBegins); needed for
    // Framing::Packets. The input's first byte is track byte `packetBase`
    // (a piece's input begins inside the track).
    std::span<const std::uint64_t> packetBegins;
    std::uint64_t packetBase = 0;
};

class SourceReader {
public:
    explicit SourceReader(const SourceInput& input);

    // The next run; `bytes` is 0 at the end of the input. Fails with the
    // source's read error, or AVIERR_MEMORY when no run can be allocated.
    HRESULT Next(BufferPtr& run, int& bytes);

    // The first bytes of the input, for telling framings apart.
    std::vector<std::byte> Peek(int byteCount);

private:
    HRESULT NextInPlace(BufferPtr& run, int& bytes);
    HRESULT NextByOffset(BufferPtr& run, int& bytes);

    SourceInput input_;
    LONG position_;
    LONG end_;
    LONG chunkBytes_ = kReadChunkBytes;
    std::size_t offset_ = 0;
    std::size_t releasedUpTo_;
};

// Cuts the source's bytes into packets for the decoder.
class PacketSource {
public:
    PacketSource(const SourceInput& input, const DecoderChoice& choice, AVCodecContext* context);

    // Opens the parser for parsed framing; AVIERR_NOCOMPRESSOR when FFmpeg has none.
    HRESULT Open();

    // Fills `packet`; sets `ended` (and leaves the packet empty) at the end.
    // The first packet carries the choice's skipStart, the last (where the
    // packets are cut at their beginnings) its discardEnd, as FFmpeg's side
    // data that the decoder applies.
    // Fails with the source's read error, AVIERR_MEMORY, AVIERR_BADFORMAT
    // when the parser gives up, or AVIERR_BADSIZE for a whole run over 2 GiB.
    HRESULT Next(AVPacket* packet, bool& ended);

    // The frame duration that the parser found for the last packet, and
    // where in the input that frame began.
    [[nodiscard]] int LastParsedDuration() const;

    // Gives each parsed packet, from the `firstIndex`-th on, the output
    // frame position in `positions` as its timestamp; a packet cut at its
    // beginning gets the position of its own number in the track.
    void NumberPackets(const std::vector<std::int64_t>* positions, std::size_t firstIndex) {
        positions_ = positions;
        nextIndex_ = firstIndex;
    }
    [[nodiscard]] std::int64_t LastParsedOffset() const;

private:
    HRESULT NextOfFraming(AVPacket* packet, bool& ended);
    // Packets that point into the runs: whole sample frames, or single
    // blocks. A run that ends inside a frame or block leaves the rest in
    // `carry_`, which the next run completes; a partial unit at the very end
    // is no sample and is dropped.
    HRESULT NextSlice(AVPacket* packet, bool& ended);
    HRESULT NextParsed(AVPacket* packet, bool& ended);
    HRESULT NextWholeRun(AVPacket* packet, bool& ended);
    // Packets from one begin to the next, the last to the end of the
    // input; bytes before the first begin are passed over. A packet that the
    // end of the input cuts short is given as it is, for the decoder to take
    // as damage.
    HRESULT NextAtBegins(AVPacket* packet, bool& ended);
    // Appends the input's next bytes to `carry_` until it holds `wanted`
    // bytes or the input ends.
    HRESULT CarryUpTo(std::size_t wanted);
    HRESULT NextRun();
    // A packet of its own with a copy of a parsed frame: from the pool of
    // frame-sized buffers where it fits (no allocation per frame), else
    // allocated for it.
    HRESULT CopyFrameIntoPacket(AVPacket* packet, const uint8_t* data, int size);

    SourceReader reader_;
    std::span<const std::uint64_t> packetBegins_;
    std::size_t nextPacket_ = 0;     // the packet NextAtBegins gives next
    std::size_t lastPacket_ = 0;     // the one it gave last
    std::uint64_t inputOffset_ = 0;  // input bytes taken out of the runs so far
    bool firstGiven_ = false;
    DecoderChoice choice_;
    AVCodecContext* context_;
    ParserPtr parser_;
    BufferPoolPtr framePool_;
    BufferPtr run_;
    int runBytes_ = 0;
    int runOffset_ = 0;
    std::vector<uint8_t> carry_;
    bool inputEnded_ = false;
    bool parserFlushed_ = false;
    const std::vector<std::int64_t>* positions_ = nullptr;
    std::size_t nextIndex_ = 0;
};

}  // namespace vexlo::codec
