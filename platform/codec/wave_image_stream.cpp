// The stream over an in-memory RIFF WAVE image. The image has one fixed
// layout, written by the conversion stages:
//
//   0       "RIFF", u32 RIFF size, "WAVE"
//   12      "fmt ", u32 F, F format bytes
//   20 + F  "data", u32 byte count, the audio bytes
//
// with no pad byte after an odd-sized format or data. The chunks are walked
// in that order and nowhere else; every size is checked against the block.
#include "platform/codec/wave_image_stream.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/avi/avi_stream.h"
#include "platform/avi/stream_factories.h"
#include "platform/base/platform_error.h"
#include "platform/base/riff_span.h"
#include "platform/codec/wave_format.h"

namespace vexlo {
namespace {

constexpr FOURCC kRiffId = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC kWaveId = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC kFormatChunkId = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC kDataChunkId = mmioFOURCC('d', 'a', 't', 'a');

// Where the pieces of a checked image lie in the block.
struct ImageLayout {
    std::size_t formatOffset = 0;
    std::size_t formatBytes = 0;
    std::size_t dataOffset = 0;
    std::size_t dataBytes = 0;
    std::uint32_t sampleBytes = 1;
};

HRESULT BadImage(const std::string& message, std::size_t byteOffset) {
    return Fail(AVIERR_BADFORMAT, ErrorCategory::Format, "WAVE image: " + message, byteOffset);
}

// Checks the image and finds its format and data. On failure returns an
// AVIERR_ code with the reason and the offending offset recorded.
HRESULT ParseImage(std::span<const std::byte> image, ImageLayout& layout) {
    const auto form = riff::ReadForm(image);
    if (!form) return BadImage("shorter than its 12-byte header", 0);
    if (form->id != kRiffId || form->formType != kWaveId) return BadImage("not RIFF WAVE", 0);
    // The RIFF size says nothing that the two chunk sizes do not; it is not
    // trusted for bounds: the chunks are walked to the end of the block.
    riff::SpanChunkWalker chunks(image, riff::kFormHeaderBytes, riff::Padding::None);

    const std::size_t formatHeaderOffset = chunks.Offset();
    const auto format = chunks.Next();
    if (!format) return BadImage("ends inside the format chunk header", formatHeaderOffset);
    if (format->id != kFormatChunkId)
        return BadImage("the format chunk does not follow the header", formatHeaderOffset);
    if (format->Clamped())
        return BadImage("the format chunk runs past the end of the block", formatHeaderOffset);
    std::string why;
    const auto info = codec::ParseWaveFormat(format->payload, &why);
    if (!info) return BadImage(why, format->DataOffset());

    const std::size_t dataHeaderOffset = chunks.Offset();
    const auto data = chunks.Next();
    if (!data) return BadImage("ends before the data chunk header", dataHeaderOffset);
    if (data->id != kDataChunkId)
        return BadImage("no data chunk after the format", dataHeaderOffset);
    if (data->Clamped())
        return BadImage("the data chunk runs past the end of the block", dataHeaderOffset);
    // Every count the stream reports is a signed 32-bit value.
    if (data->declaredBytes > static_cast<std::uint32_t>(std::numeric_limits<LONG>::max()))
        return Fail(AVIERR_BADSIZE, ErrorCategory::Unsupported,
                    "WAVE image: more than 2 GiB of audio data", dataHeaderOffset);
    layout.formatOffset = format->DataOffset();
    layout.formatBytes = format->payload.size();
    layout.dataOffset = data->DataOffset();
    layout.dataBytes = data->payload.size();
    layout.sampleBytes = codec::StreamSampleBytes(*info);
    return AVIERR_OK;
}

class WaveImageStream final : public IAVIStream {
public:
    WaveImageStream(std::shared_ptr<std::byte[]> storage, const ImageLayout& layout,
                    std::vector<std::uint64_t> packetBegins)
        : storage_(std::move(storage)),
          layout_(layout),
          packetBegins_(std::move(packetBegins)),
          sampleCount_(static_cast<LONG>(layout.dataBytes / layout.sampleBytes)) {}

    LONG Start() override { return 0; }
    LONG Length() override { return sampleCount_; }

    [[nodiscard]] std::span<const std::byte> Data() const {
        return {storage_.get() + layout_.dataOffset, layout_.dataBytes};
    }

    [[nodiscard]] std::span<const std::uint64_t> PacketBegins() const { return packetBegins_; }

    // Only the stream holds the bytes once the block is freed.
    [[nodiscard]] bool SoleOwner() const { return storage_.use_count() == 1; }

    void Release(std::size_t byteOffset, std::size_t byteCount) {
        if (!SoleOwner() || byteOffset >= layout_.dataBytes) return;
        byteCount = std::min(byteCount, layout_.dataBytes - byteOffset);
        released_.store(true);
        const auto pageBytes = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const auto begin = reinterpret_cast<std::uintptr_t>(Data().data() + byteOffset);
        const std::uintptr_t end = begin + byteCount;
        const std::uintptr_t firstPage = (begin + pageBytes - 1) / pageBytes * pageBytes;
        const std::uintptr_t endPage = end / pageBytes * pageBytes;
        if (endPage > firstPage)
            ::madvise(reinterpret_cast<void*>(firstPage), endPage - firstPage, MADV_DONTNEED);
    }

private:
    [[nodiscard]] std::span<const std::byte> Format() const override {
        return {storage_.get() + layout_.formatOffset, layout_.formatBytes};
    }

    [[nodiscard]] HRESULT Unreadable() const override {
        if (!released_.load()) return AVIERR_OK;
        return Fail(AVIERR_FILEREAD, ErrorCategory::Internal,
                    "the WAVE image's bytes were given back after the track was read");
    }

    [[nodiscard]] std::uint64_t SamplesThatFit(std::uint64_t, std::uint64_t count,
                                               std::uint64_t bufferBytes) const override {
        return std::min<std::uint64_t>(count, bufferBytes / layout_.sampleBytes);
    }

    [[nodiscard]] std::uint64_t ByteCount(std::uint64_t, std::uint64_t count) const override {
        return count * layout_.sampleBytes;
    }

    [[nodiscard]] HRESULT Deliver(std::uint64_t first, std::uint64_t count,
                                  std::byte* into) override {
        std::memcpy(into, Data().data() + first * layout_.sampleBytes,
                    static_cast<std::size_t>(ByteCount(first, count)));
        return AVIERR_OK;
    }

    std::shared_ptr<std::byte[]> storage_;  // the block's bytes, kept past GlobalFree
    ImageLayout layout_;
    std::vector<std::uint64_t> packetBegins_;  // data offsets, from the block
    LONG sampleCount_;
    std::atomic<bool> released_{false};
};

}  // namespace

namespace codec {

std::optional<std::span<const std::byte>> WaveImageData(IAVIStream* stream) {
    const auto* image = dynamic_cast<const WaveImageStream*>(stream);
    if (!image) return std::nullopt;
    return image->Data();
}

std::span<const std::uint64_t> WaveImagePacketBegins(IAVIStream* stream) {
    const auto* image = dynamic_cast<const WaveImageStream*>(stream);
    if (!image) return {};
    return image->PacketBegins();
}

bool CanReleaseWaveImageData(IAVIStream* stream) {
    const auto* image = dynamic_cast<const WaveImageStream*>(stream);
    return image && image->SoleOwner();
}

void ReleaseWaveImageData(IAVIStream* stream, std::size_t byteOffset, std::size_t byteCount) {
    if (auto* image = dynamic_cast<WaveImageStream*>(stream)) image->Release(byteOffset, byteCount);
}

}  // namespace codec

HRESULT MakeWaveImageStream(HGLOBAL block, PAVISTREAM* stream) {
    if (!stream) return Fail(AVIERR_BADPARAM, ErrorCategory::Internal, "no place for the stream");
    *stream = nullptr;
    std::shared_ptr<std::byte[]> storage = GlobalStorage(block);
    if (!storage) return Fail(AVIERR_BADHANDLE, ErrorCategory::Internal, "no memory block");
    const std::span<const std::byte> image(storage.get(), GlobalSize(block));
    ImageLayout layout;
    if (const HRESULT result = ParseImage(image, layout); result != AVIERR_OK) return result;
    std::vector<std::uint64_t> packetBegins;
    try {
        packetBegins = PacketBeginsIn(block, layout.dataOffset, layout.dataBytes);
    } catch (const std::bad_alloc&) {
        return Fail(AVIERR_MEMORY, ErrorCategory::Memory, "no memory for a stream");
    }
    auto* made =
        new (std::nothrow) WaveImageStream(std::move(storage), layout, std::move(packetBegins));
    if (!made) return Fail(AVIERR_MEMORY, ErrorCategory::Memory, "no memory for a stream");
    *stream = made;
    return AVIERR_OK;
}

}  // namespace vexlo
