#include "platform/codec/length_count.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>

#include "platform/avi/audio_bytes.h"
#include "platform/base/platform_error.h"
#include "platform/base/work_monitor.h"
#include "platform/codec/audio_decoder.h"
#include "platform/codec/ffmpeg_support.h"
#include "platform/codec/piece_window.h"

namespace vexlo::codec {
namespace {

// Packets or frames of a counting pass between two looks at the work monitor.
constexpr int kCountingStepsPerCancelCheck = 256;

// Checks, packet by packet in ascending order, that the bytes at an offset of
// the source are those of a packet: reads the source's bytes through its
// AudioBytes in runs and keeps the last run.
class SourceBytesCheck {
public:
    explicit SourceBytesCheck(AudioBytes& audio) : audio_(audio) {}

    [[nodiscard]] bool Matches(std::int64_t offset, const uint8_t* data, std::size_t size) {
        const std::uint64_t total = audio_.AudioByteCount();
        if (offset < 0 || static_cast<std::uint64_t>(offset) > total ||
            total - static_cast<std::uint64_t>(offset) < size)
            return false;
        const auto begin = static_cast<std::uint64_t>(offset);
        if (begin < runBegin_ || begin - runBegin_ + size > run_.size()) {
            runBegin_ = begin;
            run_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(
                total - begin, std::max<std::uint64_t>(size, 2 * kReadChunkBytes))));
            if (audio_.ReadAudioBytes(runBegin_, run_) != AVIERR_OK) {
                run_.clear();
                return false;
            }
        }
        return std::memcmp(run_.data() + (begin - runBegin_), data, size) == 0;
    }

private:
    AudioBytes& audio_;
    std::uint64_t runBegin_ = 0;
    std::vector<std::byte> run_;
};

// The first bytes of a frame: enough for the fields that say how long it is
// and how many samples it holds.
constexpr std::size_t kFrameHeaderBytes = 9;
using FrameHeader = std::array<std::byte, kFrameHeaderBytes>;
constexpr std::uint64_t kFramesChecked = 64;  // besides the second and the last

// What a frame's header says, and its bytes that every frame of a track of
// one frame size repeats (the rest, such as a checksum, zeroed).
struct ConstantFrame {
    std::uint64_t bytes = 0;
    std::int64_t samples = 0;
    int rate = 0;
    FrameHeader repeated{};
};

unsigned Byte(const FrameHeader& header, std::size_t at) {
    return std::to_integer<unsigned>(header[at]);
}

// A DTS core frame: the 16-bit big-endian sync word 7FFE8001, then FTYPE
// (1 bit), SHORT (5), CPF (1), NBLKS (7), FSIZE (14), AMODE (6), SFREQ (4).
// A frame of FSIZE + 1 bytes holds NBLKS + 1 blocks of 32 samples.
std::optional<ConstantFrame> ParseDtsHeader(const FrameHeader& header) {
    constexpr int kRates[16] = {0,     8000, 16000, 32000, 0,     0,     11025, 22050,
                                44100, 0,    0,     12000, 24000, 48000, 0,     0};
    constexpr std::uint64_t kMinFrameBytes = 96;
    if (Byte(header, 0) != 0x7F || Byte(header, 1) != 0xFE || Byte(header, 2) != 0x80 ||
        Byte(header, 3) != 0x01)
        return std::nullopt;
    std::uint64_t bits = 0;
    for (std::size_t i = 4; i < kFrameHeaderBytes; ++i) bits = bits << 8 | Byte(header, i);
    bits <<= 64 - 8 * (kFrameHeaderBytes - 4);  // FTYPE in the top bit
    const bool normal = (bits >> 63) == 1;
    const std::uint64_t deficit = bits >> 58 & 0x1F;
    const std::uint64_t blocks = (bits >> 50 & 0x7F) + 1;
    const std::uint64_t frameBytes = (bits >> 36 & 0x3FFF) + 1;
    const int rate = kRates[bits >> 26 & 0x0F];
    if (!normal || deficit != 31 || frameBytes < kMinFrameBytes || rate == 0) return std::nullopt;
    ConstantFrame frame{frameBytes, static_cast<std::int64_t>(blocks) * 32, rate, header};
    frame.repeated[8] &= std::byte{0xFC};  // the fields after SFREQ may change
    return frame;
}

// An AC-3 frame: the sync word 0B77, a checksum (16 bits), then fscod (2),
// frmsizecod (6), bsid (5), bsmod (3), acmod (3). At 48000 and 32000 Hz a
// frame's size follows from its bit rate alone (1536 samples); at 44100 Hz
// encoders pad every other frame, and E-AC-3 (bsid above 10) is framed
// otherwise: both are left to the parser.
std::optional<ConstantFrame> ParseAc3Header(const FrameHeader& header) {
    constexpr int kKilobitsPerSecond[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                            192, 224, 256, 320, 384, 448, 512, 576, 640};
    constexpr std::int64_t kSamples = 1536;
    constexpr unsigned kMaxBsid = 8;
    if (Byte(header, 0) != 0x0B || Byte(header, 1) != 0x77) return std::nullopt;
    const unsigned fscod = Byte(header, 4) >> 6;
    const unsigned frmsizecod = Byte(header, 4) & 0x3F;
    const unsigned bsid = Byte(header, 5) >> 3;
    if ((fscod != 0 && fscod != 2) || frmsizecod / 2 >= std::size(kKilobitsPerSecond) ||
        bsid > kMaxBsid)
        return std::nullopt;
    const int rate = fscod == 0 ? 48000 : 32000;
    // Bytes a frame: kbit/s × 1000 / 8 × 1536 / rate.
    const auto frameBytes =
        static_cast<std::uint64_t>(kKilobitsPerSecond[frmsizecod / 2]) * (fscod == 0 ? 4 : 6);
    ConstantFrame frame{frameBytes, kSamples, rate, {}};
    for (std::size_t i : {0, 1, 4, 5}) frame.repeated[i] = header[i];
    frame.repeated[6] = header[6] & std::byte{0xE0};  // acmod
    return frame;
}

// An E-AC-3 frame: the sync word 0B77, then strmtyp (2), substreamid (3),
// frmsiz (11), fscod (2), numblkscod (2), acmod (3), lfeon (1), bsid (5). A
// frame of (frmsiz + 1) × 2 bytes holds 1, 2, 3 or 6 blocks of 256 samples.
// Only a track of independent frames of substream 0 at one of the three
// full rates is taken: a dependent substream (7.1) follows its frame and is
// seen at the second, whose header then differs.
std::optional<ConstantFrame> ParseEac3Header(const FrameHeader& header) {
    constexpr int kRates[3] = {48000, 44100, 32000};
    constexpr std::int64_t kBlocks[4] = {1, 2, 3, 6};
    constexpr unsigned kMinBsid = 11;
    constexpr unsigned kMaxBsid = 16;
    if (Byte(header, 0) != 0x0B || Byte(header, 1) != 0x77) return std::nullopt;
    const unsigned streamType = Byte(header, 2) >> 6;
    const unsigned substream = Byte(header, 2) >> 3 & 0x07;
    const std::uint64_t frameBytes = ((Byte(header, 2) & 0x07) << 8 | Byte(header, 3)) * 2 + 2;
    const unsigned fscod = Byte(header, 4) >> 6;
    const unsigned blocks = Byte(header, 4) >> 4 & 0x03;
    const unsigned bsid = Byte(header, 5) >> 3;
    if (streamType != 0 || substream != 0 || fscod == 3 || bsid < kMinBsid || bsid > kMaxBsid ||
        frameBytes < kFrameHeaderBytes)
        return std::nullopt;
    ConstantFrame frame{frameBytes, kBlocks[blocks] * 256, kRates[fscod], {}};
    for (std::size_t i : {0, 1, 2, 3, 4}) frame.repeated[i] = header[i];
    frame.repeated[5] = header[5] & std::byte{0xF8};  // bsid
    return frame;
}

// The first header bytes of the source's data at `offset`, where there are so many.
bool ReadHeaderAt(const SourceInput& input, std::uint64_t offset, FrameHeader& header) {
    if (input.bytes) {
        if (offset > input.bytes->size() || input.bytes->size() - offset < header.size())
            return false;
        std::copy_n(input.bytes->begin() + static_cast<std::ptrdiff_t>(offset), header.size(),
                    header.begin());
        return true;
    }
    if (!input.audio) return false;
    const std::uint64_t total = input.audio->AudioByteCount();
    if (offset > total || total - offset < header.size()) return false;
    if (input.audio->ReadAudioBytes(offset, header) == AVIERR_OK) return true;
    ClearLastPlatformError();  // the count by the parser meets it again, and says so
    return false;
}

bool InPlaceMatches(std::span<const std::byte> data, std::int64_t offset, const uint8_t* packet,
                    std::size_t size) {
    return offset >= 0 && static_cast<std::size_t>(offset) <= data.size() &&
           data.size() - static_cast<std::size_t>(offset) >= size &&
           std::memcmp(data.data() + offset, packet, size) == 0;
}

// Decodes the whole input, handing each frame to `take` before letting it
// go; `take` returns false to stop there. The work's cancel is looked at
// every few frames.
template <typename Take>
HRESULT DecodeEachFrame(Decoder& decoder, AVFrame* frame, Take take) {
    const WorkMonitor* monitor = CurrentWorkMonitor();
    for (int step = 0;; ++step) {
        if (step % kCountingStepsPerCancelCheck == 0 && WorkCancelled(monitor))
            return ConversionCancelled();
        bool ended = false;
        if (const HRESULT result = decoder.Next(frame, ended); result != AVIERR_OK) return result;
        if (ended) return AVIERR_OK;
        const bool more = take(*frame);
        av_frame_unref(frame);
        if (!more) return AVIERR_OK;
    }
}

}  // namespace

HRESULT CountByParser(const SourceInput& input, const WaveFormatInfo& format,
                      const DecoderChoice& choice, int outRate, OutputCounter& counter,
                      PacketIndex& index) {
    Decoder counting(input, format, choice);
    if (const HRESULT result = counting.Open(); result != AVIERR_OK) return result;
    PacketPtr packet(av_packet_alloc());
    if (!packet) return OutOfMemory("a packet");
    OutputCounter parsed(outRate);
    index.usable = input.bytes.has_value() || input.audio != nullptr;
    std::optional<SourceBytesCheck> check;
    if (!input.bytes && input.audio) check.emplace(*input.audio);
    index.offsets.clear();
    index.firstFrames.clear();
    std::int64_t framesBefore = 0;
    const WorkMonitor* monitor = CurrentWorkMonitor();
    for (int step = 0;; ++step) {
        if (step % kCountingStepsPerCancelCheck == 0 && WorkCancelled(monitor))
            return ConversionCancelled();
        bool ended = false;
        if (const HRESULT result = counting.Packets().Next(packet.get(), ended);
            result != AVIERR_OK)
            return result;
        if (ended) break;
        const int duration = counting.Packets().LastParsedDuration();
        const int rate = counting.Context()->sample_rate;
        if (duration <= 0 || rate <= 0) {
            index.usable = false;
            return CountByDecoding(input, format, choice, counter);
        }
        if (index.usable) {
            const std::int64_t offset = counting.Packets().LastParsedOffset();
            if (index.offsets.empty()) index.rate = rate;
            const auto size = static_cast<std::size_t>(packet->size);
            index.usable = rate == index.rate &&
                           (check ? check->Matches(offset, packet->data, size)
                                  : InPlaceMatches(*input.bytes, offset, packet->data, size));
            index.offsets.push_back(offset);
            index.firstFrames.push_back(framesBefore);
        }
        av_packet_unref(packet.get());
        framesBefore += duration;
        parsed.Add(duration, rate);
    }
    if (!index.usable) {
        index.offsets.clear();
        index.firstFrames.clear();
    }
    counter = parsed;
    return AVIERR_OK;
}

bool CountConstantFrames(AVCodecID codec, const SourceInput& input, int outRate,
                         OutputCounter& counter, PacketIndex& index) {
    const auto parse = codec == AV_CODEC_ID_DTS    ? ParseDtsHeader
                       : codec == AV_CODEC_ID_AC3  ? ParseAc3Header
                       : codec == AV_CODEC_ID_EAC3 ? ParseEac3Header
                                                   : nullptr;
    if (!parse) return false;
    const std::uint64_t dataBytes = input.bytes   ? input.bytes->size()
                                    : input.audio ? input.audio->AudioByteCount()
                                                  : 0;
    FrameHeader first{};
    if (dataBytes == 0 || !ReadHeaderAt(input, 0, first)) return false;
    const std::optional<ConstantFrame> frame = parse(first);
    if (!frame || dataBytes % frame->bytes != 0) return false;
    const std::uint64_t frames = dataBytes / frame->bytes;
    // The second frame, a spread between it and the last, and the last.
    const std::uint64_t step = std::max<std::uint64_t>(2, frames / kFramesChecked);
    std::vector<std::uint64_t> checked;
    if (frames > 1) checked.push_back(1);
    for (std::uint64_t at = step; at + 1 < frames; at += step) checked.push_back(at);
    if (frames > 2) checked.push_back(frames - 1);
    for (const std::uint64_t at : checked) {
        FrameHeader header{};
        if (!ReadHeaderAt(input, at * frame->bytes, header)) return false;
        const std::optional<ConstantFrame> other = parse(header);
        if (!other || other->repeated != frame->repeated) return false;
    }
    OutputCounter counted(outRate);
    counted.Add(static_cast<std::int64_t>(frames) * frame->samples, frame->rate);
    counter = counted;
    index.usable = true;
    index.rate = frame->rate;
    index.offsets.resize(static_cast<std::size_t>(frames));
    index.firstFrames.resize(static_cast<std::size_t>(frames));
    for (std::uint64_t i = 0; i < frames; ++i) {
        index.offsets[i] = static_cast<std::int64_t>(i * frame->bytes);
        index.firstFrames[i] = static_cast<std::int64_t>(i) * frame->samples;
    }
    return true;
}

HRESULT CountByDecoding(const SourceInput& input, const WaveFormatInfo& format,
                        const DecoderChoice& choice, OutputCounter& counter) {
    Decoder counting(input, format, choice);
    if (const HRESULT result = counting.Open(); result != AVIERR_OK) return result;
    FramePtr frame(av_frame_alloc());
    if (!frame) return OutOfMemory("a frame");
    return DecodeEachFrame(counting, frame.get(), [&counter](const AVFrame& decoded) {
        counter.Add(decoded.nb_samples, decoded.sample_rate);
        return true;
    });
}

namespace {

// Packets decoded to learn a track's frames per packet before the rest is
// taken to hold as many.
constexpr std::int64_t kPacketsToLearnFrom = 16;

}  // namespace

HRESULT CountPacketsByDecoding(const SourceInput& input, const WaveFormatInfo& format,
                               const DecoderChoice& choice, OutputCounter& counter,
                               PacketIndex& index) {
    // Most tracks (AAC) decode every packet to one frame of one size: the
    // first packets tell it, and the rest of the count follows without
    // decoding them (a damaged packet that decodes to less is then silence).
    if (const HRESULT result = CountPackets(input, format, choice, counter, index, true);
        result != AVIERR_OK || index.usable)
        return result;
    counter = OutputCounter(counter.OutRate());
    return CountPackets(input, format, choice, counter, index, false);
}

HRESULT CountPackets(const SourceInput& input, const WaveFormatInfo& format,
                     const DecoderChoice& choice, OutputCounter& counter, PacketIndex& index,
                     bool quick) {
    // Each packet is numbered in the high bits of its timestamp, so that a
    // frame tells its packet even when a skip has moved its timestamp.
    constexpr int kNumberShift = 32;
    const std::size_t packets = input.packetBegins.size();
    std::vector<std::int64_t> numbers(packets);
    for (std::size_t k = 0; k < packets; ++k)
        numbers[k] = static_cast<std::int64_t>(k) << kNumberShift;
    Decoder counting(input, format, choice);
    if (const HRESULT result = counting.Open(); result != AVIERR_OK) return result;
    counting.Packets().NumberPackets(&numbers, 0);
    FramePtr frame(av_frame_alloc());
    if (!frame) return OutOfMemory("a frame");
    std::vector<std::int64_t> framesOf(packets, 0);
    index.usable = packets > 0;
    index.rate = 0;
    std::int64_t lastPacket = -1;
    const HRESULT decoded = DecodeEachFrame(counting, frame.get(), [&](const AVFrame& got) {
        counter.Add(got.nb_samples, got.sample_rate);
        if (index.usable) {
            const std::int64_t packet =
                got.pts == AV_NOPTS_VALUE || got.pts < 0 ? -1 : got.pts >> kNumberShift;
            if (index.rate == 0) index.rate = got.sample_rate;
            index.usable = packet > lastPacket && static_cast<std::size_t>(packet) < packets &&
                           got.sample_rate == index.rate;
            if (index.usable) framesOf[static_cast<std::size_t>(packet)] += got.nb_samples;
            lastPacket = packet;
        }
        return !(quick && lastPacket >= kPacketsToLearnFrom);
    });
    if (decoded != AVIERR_OK) return decoded;
    if (quick) {
        // One frame size after the first packets (which the priming may
        // shorten), at the track's own rate; else the whole pass decides.
        const std::int64_t size = index.usable && lastPacket >= kPacketsToLearnFrom
                                      ? framesOf[static_cast<std::size_t>(lastPacket)]
                                      : 0;
        bool constant = size > 0 && index.rate == static_cast<int>(format.samplesPerSec) &&
                        choice.skipStart < size * 4;
        for (std::int64_t k = 4; constant && k <= lastPacket; ++k)
            constant = framesOf[static_cast<std::size_t>(k)] == size;
        std::int64_t learnt = 0;
        for (std::int64_t k = 0; k < 4 && constant; ++k)
            learnt += framesOf[static_cast<std::size_t>(k)];
        constant = constant && learnt == 4 * size - static_cast<std::int64_t>(choice.skipStart);
        if (!constant) {
            index.usable = false;
            return AVIERR_OK;
        }
        const std::int64_t skip = choice.skipStart;
        index.offsets.clear();
        index.firstFrames.clear();
        index.offsets.reserve(packets);
        index.firstFrames.reserve(packets);
        for (std::size_t k = 0; k < packets; ++k) {
            index.offsets.push_back(static_cast<std::int64_t>(input.packetBegins[k]));
            index.firstFrames.push_back(
                std::max<std::int64_t>(0, static_cast<std::int64_t>(k) * size - skip));
        }
        const std::int64_t total =
            std::max<std::int64_t>(0, static_cast<std::int64_t>(packets) * size - skip -
                                          static_cast<std::int64_t>(choice.discardEnd));
        counter = OutputCounter(counter.OutRate());
        counter.Add(total, index.rate);
        return AVIERR_OK;
    }
    index.offsets.clear();
    index.firstFrames.clear();
    if (!index.usable) return AVIERR_OK;
    index.offsets.reserve(packets);
    index.firstFrames.reserve(packets);
    std::int64_t before = 0;
    for (std::size_t k = 0; k < packets; ++k) {
        index.offsets.push_back(static_cast<std::int64_t>(input.packetBegins[k]));
        index.firstFrames.push_back(before);
        before += framesOf[k];
    }
    return AVIERR_OK;
}

}  // namespace vexlo::codec
