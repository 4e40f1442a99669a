/*
 * Turns the raw bytes of a wave format record into checked values. ParseWaveFormat reads the
 * fields in stored order and unwraps an extensible record, so that formatTag names the real
 * format; IsFramedFormat decides from that tag, and StreamSampleBytes from the tag and the block
 * align. ReadTrackTiming walks the same record on its own, to what lies past the extra bytes.
 */
#include "platform/codec/wave_format.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "platform/base/byte_reader.h"

namespace vexlo::codec {
namespace {

// A standard SubFormat GUID is xxxxxxxx-0000-0010-8000-00AA00389B71, whose
// first two stored bytes are the format tag; these are the 14 bytes after them.
constexpr std::array<unsigned char, 14> kStandardSubFormatTail = {
    0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

std::optional<WaveFormatInfo> ParseWaveFormat(std::span<const std::byte> bytes, std::string* why) {
    // `why` may be null, and is left untouched on success.
    const auto fail = [why](std::string reason) -> std::optional<WaveFormatInfo> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    ByteReader reader(bytes);
    WaveFormatInfo info;
    const auto tag = reader.u16();
    const auto channels = reader.u16();
    const auto rate = reader.u32();
    const auto avgBytes = reader.u32();
    const auto blockAlign = reader.u16();
    if (!tag || !channels || !rate || !avgBytes || !blockAlign)
        return fail("the audio format is shorter than " + std::to_string(kWaveFormatBytes) +
                    " bytes");
    info.storedTag = info.formatTag = *tag;
    info.channels = *channels;
    info.samplesPerSec = *rate;
    info.avgBytesPerSec = *avgBytes;
    info.blockAlign = *blockAlign;
    info.bitsPerSample = reader.u16().value_or(0);  // a 14-byte WAVEFORMAT has none

    const auto cbSize = reader.u16();
    // A record that ends before cbSize is still accepted, with `extra` empty. Otherwise `extra` is
    // a view, so the caller's bytes must outlive the result.
    if (cbSize) {
        // cbSize may promise more than the record holds: take what is there.
        const std::size_t extraBytes = std::min<std::size_t>(*cbSize, reader.remaining());
        info.extra = *reader.bytes(extraBytes);
    }

    if (info.storedTag == kWaveFormatExtensible) {
        // This makes the unchecked reads below valid: 2 + 4 + 2 + 14 bytes are the 22 asked for.
        if (info.extra.size() < kExtensibleExtraBytes)
            return fail("an extensible audio format has fewer than " +
                        std::to_string(kExtensibleExtraBytes) + " extra bytes");
        ByteReader extensible(info.extra);
        info.validBitsPerSample = *extensible.u16();
        info.channelMask = *extensible.u32();
        const WORD subFormatTag = *extensible.u16();
        const auto tail = *extensible.bytes(kStandardSubFormatTail.size());
        // Only before this tail are the two bytes a format tag: a GUID stored as 01 00 and then
        // the tail means tag 1.
        if (std::memcmp(tail.data(), kStandardSubFormatTail.data(), tail.size()) != 0)
            return fail("the extensible audio format's SubFormat is no standard format tag");
        info.formatTag = subFormatTag;
        // With 34 extra bytes, the 12 after the extensible part remain.
        info.extra = info.extra.subspan(kExtensibleExtraBytes);
    }
    return info;
}

bool IsFramedFormat(WORD formatTag) {
    switch (formatTag) {
        case kWaveFormatMpeg:
        case kWaveFormatMp3:
        case kWaveFormatAac:
        case kWaveFormatMpegHeAac:
        case kWaveFormatAacFaad:
        case kWaveFormatAc3:
        case kWaveFormatDts:
        case kWaveFormatOwnCodec:
            return true;
        default:
            // A format added to DeliveredAsPackets counts as framed without a change here.
            return DeliveredAsPackets(formatTag);
    }
}

TrackTiming ReadTrackTiming(std::span<const std::byte> record) {
    ByteReader reader(record);
    if (!reader.seek(kPcmFormatBytes)) return {};
    const auto cbSize = reader.u16();
    // cbSize is taken as stored, not clamped as in ParseWaveFormat: the mark has to stand right
    // after the extra bytes the record promises.
    if (!cbSize || !reader.seek(kWaveFormatExBytes + *cbSize)) return {};
    const auto mark = reader.bytes(sizeof kTimingMark);
    if (!mark || std::memcmp(mark->data(), kTimingMark, sizeof kTimingMark) != 0) return {};
    const auto silence = reader.u32();
    const auto skip = reader.u32();
    const auto discard = reader.u32();
    // A timing cut off partway counts as none; no field is kept alone.
    if (!silence || !skip || !discard) return {};
    return TrackTiming{std::min(*silence, kMaxTimingFrames), std::min(*skip, kMaxTimingFrames),
                       std::min(*discard, kMaxTimingFrames)};
}

// Never 0, since the WAVE image stream divides its data size by this: 4000 bytes with a block
// align of 4 make 1000 samples.
std::uint32_t StreamSampleBytes(const WaveFormatInfo& format) {
    if (IsFramedFormat(format.formatTag) || format.blockAlign == 0) return 1;
    return format.blockAlign;
}

}  // namespace vexlo::codec
