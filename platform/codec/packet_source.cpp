// Reading the source's bytes in padded runs and cutting them into packets:
// slices of whole sample frames or blocks, the frames FFmpeg's parser finds,
// or the whole run at once.
#include "platform/codec/packet_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
}

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <string>

#include "platform/avi/avi_stream.h"
#include "platform/base/platform_error.h"
#include "platform/codec/wave_image_stream.h"

namespace vexlo::codec {
namespace {

// A piece that gives its image's pages back does so in steps of this size
// (one huge page): with eight pieces under way, what they have read and not
// yet given back stays within a few huge pages each.
constexpr std::size_t kReleaseStepBytes = std::size_t{2} << 20;

// Parsed frames and packets cut at their beginnings of up to this size take
// their buffer from a pool: MPEG audio, AC-3 and DTS frames are smaller, and
// so are most Vorbis, Opus and AAC packets.
constexpr int kPooledFrameBytes = 16384;

// A packet of its own (padded, as decoders read a little past the end) with
// a copy of `size` bytes from `data`, at most INT_MAX - the padding.
HRESULT CopyIntoPacket(AVPacket* packet, const uint8_t* data, std::size_t size) {
    // av_new_packet takes an int and adds the padding to it, zeroed, hence the limit on `size`.
    if (const int code = av_new_packet(packet, static_cast<int>(size)); code < 0)
        return FailFfmpeg(AVIERR_MEMORY, "av_new_packet", code);
    std::memcpy(packet->data, data, size);
    return AVIERR_OK;
}

}  // namespace

// A negative stream length counts as empty. Giving pages back starts at releaseBegin, so nothing
// before it is ever released.
SourceReader::SourceReader(const SourceInput& input)
    : input_(input),
      position_(input.stream->Start()),
      end_(input.stream->Start() + std::max<LONG>(input.stream->Length(), 0)),
      releasedUpTo_(input.releaseBegin) {}

// Takes the bytes from memory, by offset or through the stream's Read, in that order of
// preference. The end of the source is no error: it is AVIERR_OK with `bytes` at 0 and no run,
// which is what PacketSource tests for after NextRun.
HRESULT SourceReader::Next(BufferPtr& run, int& bytes) {
    bytes = 0;
    run.reset();
    if (input_.bytes) return NextInPlace(run, bytes);
    if (input_.audio) return NextByOffset(run, bytes);
    if (position_ >= end_) return AVIERR_OK;
    for (;;) {
        run.reset(
            av_buffer_alloc(static_cast<std::size_t>(chunkBytes_) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!run) return OutOfMemory("source audio");
        LONG bytesRead = 0;
        LONG samplesRead = 0;
        const HRESULT result = input_.stream->Read(position_, AVIREADMAX, run->data, chunkBytes_,
                                                   &bytesRead, &samplesRead);
        if (result == AVIERR_BUFFERTOOSMALL) {
            // One sample of the source is larger than a run: make room for it.
            LONG oneSampleBytes = 0;
            // Asks for the size of one sample only. Unless that is larger than the present run,
            // another try would fail the same way, so the error goes back; because chunkBytes_
            // grows on every retry, the loop cannot spin. The larger size stays for later runs.
            if (input_.stream->Read(position_, 1, nullptr, 0, &oneSampleBytes, nullptr) !=
                    AVIERR_OK ||
                oneSampleBytes <= chunkBytes_)
                return result;
            chunkBytes_ = oneSampleBytes;
            continue;
        }
        if (result != AVIERR_OK) return result;
        // A read that succeeds but gives no samples ends the source, or callers would ask for the
        // same position forever. A byte count outside the buffer ends it too, before the padding
        // is written behind it.
        if (samplesRead <= 0 || bytesRead < 0 || bytesRead > chunkBytes_) {
            position_ = end_;  // the source has nothing more to give
            run.reset();
            return AVIERR_OK;
        }
        position_ += samplesRead;
        std::memset(run->data + bytesRead, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        bytes = bytesRead;
        return AVIERR_OK;
    }
}

// Goes through Next, so the reader has moved past the whole first run afterwards, however few
// bytes were asked for. A failure and an empty source both give an empty vector, and a first run
// shorter than `byteCount` gives just what it holds.
std::vector<std::byte> SourceReader::Peek(int byteCount) {
    BufferPtr run;
    int bytes = 0;
    if (Next(run, bytes) != AVIERR_OK || !run) return {};
    const auto* first = reinterpret_cast<const std::byte*>(run->data);
    return {first, first + std::min(bytes, byteCount)};
}

HRESULT SourceReader::NextInPlace(BufferPtr& run, int& bytes) {
    const std::span<const std::byte> data = *input_.bytes;
    if (offset_ >= data.size()) return AVIERR_OK;
    const std::size_t runBytes =
        std::min<std::size_t>(data.size() - offset_, static_cast<std::size_t>(kReadChunkBytes));
    // A copy all the same: decoders read a little past the end of a packet.
    run.reset(av_buffer_alloc(runBytes + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!run) return OutOfMemory("source audio");
    // Once copied, these bytes are no longer needed in the image, which is why its pages can be
    // given back below while the run is still in use.
    std::memcpy(run->data, data.data() + offset_, runBytes);
    std::memset(run->data + runBytes, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    offset_ += runBytes;
    bytes = static_cast<int>(runBytes);
    if (input_.release) {
        // offset_ counts from the beginning of this piece, while the release bounds count from the
        // beginning of the image's data, so bytesOffset is added before they are compared.
        const std::size_t readUpTo = std::min(input_.bytesOffset + offset_, input_.releaseEnd);
        // With releasedUpTo_ at 1,000,000, nothing is given back until readUpTo reaches 3,097,152
        // (2 MiB further), except at the end of the piece, where the remainder goes whatever its
        // size.
        if (readUpTo >= releasedUpTo_ + kReleaseStepBytes || offset_ == data.size()) {
            // A piece may begin reading before its releaseBegin. readUpTo is then the smaller, and
            // the unsigned difference would wrap to a huge length.
            if (readUpTo > releasedUpTo_)
                codec::ReleaseWaveImageData(input_.stream, releasedUpTo_, readUpTo - releasedUpTo_);
            releasedUpTo_ = std::max(releasedUpTo_, readUpTo);
        }
    }
    return AVIERR_OK;
}

// The same runs as NextInPlace gives of an image of these bytes.
HRESULT SourceReader::NextByOffset(BufferPtr& run, int& bytes) {
    const std::uint64_t total = input_.audio->AudioByteCount();
    if (offset_ >= total) return AVIERR_OK;
    const auto runBytes = static_cast<std::size_t>(
        std::min<std::uint64_t>(total - offset_, static_cast<std::uint64_t>(kReadChunkBytes)));
    run.reset(av_buffer_alloc(runBytes + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!run) return OutOfMemory("source audio");
    // offset_ moves only after a good read, so a failed one leaves the reader where it was and
    // hands out no half-filled run.
    if (const HRESULT result = input_.audio->ReadAudioBytes(
            offset_, {reinterpret_cast<std::byte*>(run->data), runBytes});
        result != AVIERR_OK) {
        run.reset();
        return result;
    }
    std::memset(run->data + runBytes, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    offset_ += runBytes;
    bytes = static_cast<int>(runBytes);
    return AVIERR_OK;
}

// Starts at the first packet that begins at or after packetBase, which needs the beginnings in
// ascending order. With beginnings 0, 400 and 900, a base of 400 starts at packet 1; a base of 500
// starts at packet 2, and NextAtBegins passes over the 400 bytes before it.
PacketSource::PacketSource(const SourceInput& input, const DecoderChoice& choice,
                           AVCodecContext* context)
    : reader_(input),
      packetBegins_(input.packetBegins),
      nextPacket_(static_cast<std::size_t>(
          std::lower_bound(input.packetBegins.begin(), input.packetBegins.end(), input.packetBase) -
          input.packetBegins.begin())),
      inputOffset_(input.packetBase),
      choice_(choice),
      context_(context) {}

// Must succeed before Next is called: NextParsed uses the parser made here, and both it and
// NextAtBegins take buffers from the pool. The slices and the whole run need no set-up.
HRESULT PacketSource::Open() {
    if (choice_.framing == Framing::Packets && packetBegins_.empty())
        return Fail(AVIERR_BADFORMAT, ErrorCategory::Format,
                    std::string("the source does not say where its ") +
                        avcodec_get_name(choice_.codecId) + " packets begin");
    if (choice_.framing == Framing::Parsed) {
        parser_.reset(av_parser_init(choice_.codecId));
        if (!parser_)
            return Fail(AVIERR_NOCOMPRESSOR, ErrorCategory::Unsupported,
                        std::string("no parser for ") + avcodec_get_name(choice_.codecId));
    }
    if (choice_.framing == Framing::Parsed || choice_.framing == Framing::Packets) {
        framePool_.reset(
            av_buffer_pool_init(kPooledFrameBytes + AV_INPUT_BUFFER_PADDING_SIZE, nullptr));
        if (!framePool_) return OutOfMemory("packets");
    }
    return AVIERR_OK;
}

// A pooled buffer returns to the pool when the last reference to its packet goes, which saves an
// allocation per frame. It still holds bytes of an earlier frame, so the padding is cleared each
// time; larger frames get a buffer of their own.
HRESULT PacketSource::CopyFrameIntoPacket(AVPacket* packet, const uint8_t* data, int size) {
    if (size > kPooledFrameBytes)
        return CopyIntoPacket(packet, data, static_cast<std::size_t>(size));
    packet->buf = av_buffer_pool_get(framePool_.get());
    if (!packet->buf) return OutOfMemory("a packet");
    packet->data = packet->buf->data;
    packet->size = size;
    std::memcpy(packet->data, data, static_cast<std::size_t>(size));
    std::memset(packet->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return AVIERR_OK;
}

HRESULT PacketSource::Next(AVPacket* packet, bool& ended) {
    const HRESULT result = NextOfFraming(packet, ended);
    if (result != AVIERR_OK || ended) return result;
    // What the decoder drops, as a demuxer tells it: from the track's first
    // packet on, and at the end of its last (known where packets are cut at
    // their beginnings).
    // Cut at its beginnings, only the track's own first packet skips.
    const bool trackStart = choice_.framing == Framing::Packets ? lastPacket_ == 0 : !firstGiven_;
    // A piece that starts at a later packet has lastPacket_ above 0 and so skips nothing; its
    // samples lie inside the track.
    const std::uint32_t skip = trackStart && !firstGiven_ ? choice_.skipStart : 0;
    // NextAtBegins has already moved nextPacket_ on, so reaching the list's size means that the
    // packet just cut is the track's last.
    const std::uint32_t discard =
        choice_.framing == Framing::Packets && nextPacket_ >= packetBegins_.size()
            ? choice_.discardEnd
            : 0;
    firstGiven_ = true;
    if (skip > 0 || discard > 0) {
        // FFmpeg's layout for this side data: two little-endian 32-bit counts, samples to skip at
        // the start and to discard at the end, then two reason bytes. A skip of 312 (0x138) is
        // written as 0x38, 0x01, 0, 0.
        uint8_t* side = av_packet_new_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, 10);
        if (!side) return OutOfMemory("a packet");
        for (int i = 0; i < 4; ++i) {
            side[i] = static_cast<uint8_t>(skip >> (8 * i));
            side[4 + i] = static_cast<uint8_t>(discard >> (8 * i));
        }
        side[8] = side[9] = 0;
    }
    return AVIERR_OK;
}

HRESULT PacketSource::NextOfFraming(AVPacket* packet, bool& ended) {
    ended = false;
    switch (choice_.framing) {
        case Framing::SampleFrames:
        case Framing::Blocks:
            return NextSlice(packet, ended);
        case Framing::Parsed:
            return NextParsed(packet, ended);
        case Framing::WholeRun:
            return NextWholeRun(packet, ended);
        case Framing::Packets:
            return NextAtBegins(packet, ended);
    }
    // Reached only when framing holds none of the values above.
    return AVIERR_INTERNAL;
}

// Describes the frame NextParsed gave last, so it has to be read before the next packet is asked
// for. It is 0 when there is no parser, the same as a frame without a duration.
int PacketSource::LastParsedDuration() const { return parser_ ? parser_->duration : 0; }

// Counted from the first byte this parser was fed, not from the beginning of the track when the
// input is a piece of it; -1 without a parser.
std::int64_t PacketSource::LastParsedOffset() const { return parser_ ? parser_->frame_offset : -1; }

// Cuts whole units out of the runs and joins a unit split between two runs in carry_. With 4-byte
// sample frames and runs of 10 and 6 bytes, the packets are 8 bytes, then 4 (2 carried and 2 new),
// then 4. Bytes at the end that fill no unit make no packet.
HRESULT PacketSource::NextSlice(AVPacket* packet, bool& ended) {
    const int unitBytes = choice_.packetUnitBytes;
    for (;;) {
        const int left = runBytes_ - runOffset_;
        if (!carry_.empty() && left > 0) {
            // Takes no more than the unit still lacks, so carry_ never grows past one unit. A run
            // too short to complete it is used up, and the next one is fetched.
            const int take = std::min(left, unitBytes - static_cast<int>(carry_.size()));
            carry_.insert(carry_.end(), run_->data + runOffset_, run_->data + runOffset_ + take);
            runOffset_ += take;
            if (static_cast<int>(carry_.size()) == unitBytes) {
                const HRESULT result = CopyIntoPacket(packet, carry_.data(), carry_.size());
                carry_.clear();
                return result;
            }
            continue;
        }
        if (left >= unitBytes) {
            // Blocks go out one to a packet, sample frames as many as the run still holds whole.
            const int units = choice_.framing == Framing::Blocks ? 1 : left / unitBytes;
            // The packet shares the run's buffer instead of copying it, and its reference keeps
            // the bytes alive after run_ moves on. Reading a little past the packet stays inside
            // the run or its zeroed padding.
            packet->buf = av_buffer_ref(run_.get());
            if (!packet->buf) return OutOfMemory("a packet");
            packet->data = run_->data + runOffset_;
            packet->size = units * unitBytes;
            runOffset_ += packet->size;
            return AVIERR_OK;
        }
        if (left > 0) {
            // carry_ is empty here, since a started unit would have taken these bytes above.
            carry_.assign(run_->data + runOffset_, run_->data + runBytes_);
            runOffset_ = runBytes_;
        }
        if (const HRESULT result = NextRun(); result != AVIERR_OK) return result;
        if (runBytes_ == 0) {
            ended = true;
            return AVIERR_OK;
        }
    }
}

// Feeds the parser until it yields a frame. Input passes through three states: runs while there
// are any, then empty calls once inputEnded_ is set, then parserFlushed_, after which every call
// reports the end.
HRESULT PacketSource::NextParsed(AVPacket* packet, bool& ended) {
    for (;;) {
        if (parserFlushed_) {
            ended = true;
            return AVIERR_OK;
        }
        if (runOffset_ >= runBytes_ && !inputEnded_) {
            if (const HRESULT result = NextRun(); result != AVIERR_OK) return result;
            if (runBytes_ == 0) inputEnded_ = true;
        }
        uint8_t* frameData = nullptr;
        int frameBytes = 0;
        // At the end of input an empty call makes the parser give up the
        // frame it still holds.
        const uint8_t* input = inputEnded_ ? nullptr : run_->data + runOffset_;
        const int inputBytes = inputEnded_ ? 0 : runBytes_ - runOffset_;
        const int consumed = av_parser_parse2(parser_.get(), context_, &frameData, &frameBytes,
                                              input, inputBytes, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (consumed < 0) return FailFfmpeg(AVIERR_BADFORMAT, "av_parser_parse2", consumed);
        // The parser may take only part of the run, or complete a frame without using it up; the
        // rest is offered again on the next turn.
        runOffset_ += std::min(consumed, inputBytes);
        // Only an empty call that yields nothing shows that the parser holds no more. One that
        // yields a frame is followed by another empty call.
        if (inputEnded_ && frameBytes == 0) parserFlushed_ = true;
        if (frameBytes > 0) {
            // The frame lies in the parser's own buffer or in the run, and neither outlasts
            // further parsing, so the packet needs a copy.
            if (const HRESULT result = CopyFrameIntoPacket(packet, frameData, frameBytes);
                result != AVIERR_OK)
                return result;
            // positions_ is matched by the order in which frames come out, so every frame given
            // advances nextIndex_, even past the end of the list, where frames get no timestamp.
            if (positions_) {
                packet->pts =
                    nextIndex_ < positions_->size() ? (*positions_)[nextIndex_] : AV_NOPTS_VALUE;
                ++nextIndex_;
            }
            return AVIERR_OK;
        }
    }
}

// Gives one packet with everything the source holds, then the end. An empty source gives the end
// at once, without an empty packet.
HRESULT PacketSource::NextWholeRun(AVPacket* packet, bool& ended) {
    if (inputEnded_) {
        ended = true;
        return AVIERR_OK;
    }
    std::vector<uint8_t> whole;
    for (;;) {
        if (const HRESULT result = NextRun(); result != AVIERR_OK) return result;
        if (runBytes_ == 0) break;
        // Checked before the bytes are added: a packet's size is an int, and the margin of 1024
        // leaves room for the padding added to it.
        if (whole.size() + static_cast<std::size_t>(runBytes_) > INT_MAX - 1024)
            return Fail(AVIERR_BADSIZE, ErrorCategory::Unsupported,
                        "more than 2 GiB of compressed audio");
        whole.insert(whole.end(), run_->data, run_->data + runBytes_);
    }
    inputEnded_ = true;
    if (whole.empty()) {
        ended = true;
        return AVIERR_OK;
    }
    return CopyIntoPacket(packet, whole.data(), whole.size());
}

// Cuts from each beginning to the next, the last packet running to the end of the input.
// inputOffset_ is the track offset of the next byte to be taken and only moves forward, so nothing
// already passed can be read again.
HRESULT PacketSource::NextAtBegins(AVPacket* packet, bool& ended) {
    for (;;) {
        if (nextPacket_ >= packetBegins_.size()) {
            ended = true;
            return AVIERR_OK;
        }
        lastPacket_ = nextPacket_;
        const std::uint64_t begin = packetBegins_[nextPacket_];
        const std::uint64_t end = nextPacket_ + 1 < packetBegins_.size()
                                      ? packetBegins_[nextPacket_ + 1]
                                      : std::numeric_limits<std::uint64_t>::max();
        ++nextPacket_;
        if (end <= begin || end <= inputOffset_) continue;  // out of order: nothing to cut
        // Bytes before the packet are passed over.
        carry_.clear();
        // Passes over the gap in steps of at most kReadChunkBytes so that carry_ stays small,
        // however long the gap is. CarryUpTo moves inputOffset_; an empty carry_ means the input
        // ended inside the gap.
        while (inputOffset_ < begin) {
            const auto skip = static_cast<std::size_t>(
                std::min<std::uint64_t>(begin - inputOffset_, kReadChunkBytes));
            if (const HRESULT result = CarryUpTo(skip); result != AVIERR_OK) return result;
            if (carry_.empty()) break;
            carry_.clear();
        }
        // Beginnings 0, 400, 300, 700 show the overlap: packet 0 takes bytes 0 to 399, packet 1
        // would end at 300 and is passed over, and packet 2 gets only 700 - 400 = 300 bytes, as
        // those from 300 to 399 are already used.
        const std::uint64_t wanted = end - std::max(begin, inputOffset_);
        if (wanted > static_cast<std::uint64_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
            // The last packet runs to the end of the input; any other this
            // large is no packet a decoder takes.
            if (end != std::numeric_limits<std::uint64_t>::max())
                return Fail(AVIERR_BADSIZE, ErrorCategory::Unsupported,
                            "a packet of " + std::to_string(wanted) + " bytes");
        }
        if (const HRESULT result = CarryUpTo(static_cast<std::size_t>(std::min<std::uint64_t>(
                wanted, static_cast<std::uint64_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE))));
            result != AVIERR_OK)
            return result;
        // The input ended before this packet's first byte. If it ends further inside, the packet
        // is given with the bytes there are.
        if (carry_.empty()) {
            ended = true;
            return AVIERR_OK;
        }
        if (const HRESULT result =
                CopyFrameIntoPacket(packet, carry_.data(), static_cast<int>(carry_.size()));
            result != AVIERR_OK)
            return result;
        // Looked up by the packet's place in the whole list, so entries passed over, or a piece
        // that starts late, do not shift the timestamps.
        if (positions_)
            packet->pts =
                lastPacket_ < positions_->size() ? (*positions_)[lastPacket_] : AV_NOPTS_VALUE;
        return AVIERR_OK;
    }
}

// Fills carry_ to `wanted` bytes in total, counting those already there, across as many runs as it
// takes. Running out of input is no error: callers must look at the size of carry_ to learn what
// they got.
HRESULT PacketSource::CarryUpTo(std::size_t wanted) {
    while (carry_.size() < wanted) {
        if (runOffset_ >= runBytes_) {
            if (inputEnded_) return AVIERR_OK;
            if (const HRESULT result = NextRun(); result != AVIERR_OK) return result;
            if (runBytes_ == 0) {
                inputEnded_ = true;
                return AVIERR_OK;
            }
        }
        const std::size_t take =
            std::min(wanted - carry_.size(), static_cast<std::size_t>(runBytes_ - runOffset_));
        carry_.insert(carry_.end(), run_->data + runOffset_, run_->data + runOffset_ + take);
        runOffset_ += static_cast<int>(take);
        // Has to move together with runOffset_, as NextAtBegins measures gaps and overlaps by it.
        inputOffset_ += take;
    }
    return AVIERR_OK;
}

// Replaces the run, so any bytes left in the old one must have been used or carried before.
// Packets that refer to the old run keep its buffer. runBytes_ of 0 after success means the end of
// the source.
HRESULT PacketSource::NextRun() {
    runOffset_ = 0;
    return reader_.Next(run_, runBytes_);
}

}  // namespace vexlo::codec
