// libFuzzer target for the film handler (platform/film): libavformat's open
// of arbitrary bytes through our byte source, the track listing, the pass
// over the packets, then the stream's format read, size queries and reads
// (whole, in pieces with small buffers, by byte offset against the whole:
// stream_checks.h), for the first and the second audio track. Built with -DVEXLO_FUZZ=ON
// (tests/fuzz/CMakeLists.txt); scripts/fuzz-film.sh builds and runs it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/avi/avi_stream.h"
#include "platform/avi/byte_source.h"
#include "platform/avi/stream_factories.h"
#include "platform/film/film_audio_stream.h"
#include "tests/fuzz/stream_checks.h"

namespace {

std::vector<std::byte> Copy(const std::uint8_t* data, std::size_t size) {
    std::vector<std::byte> bytes(size);
    if (size > 0) std::memcpy(bytes.data(), data, size);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (std::uint32_t track = 0; track < 2; ++track) {
        PAVISTREAM stream = nullptr;
        if (vexlo::OpenFilmAudioStreamFromSource(
                std::make_unique<vexlo::MemoryByteSource>(Copy(data, size)), &stream, track) != 0) {
            vexlo::fuzz::Check(stream == nullptr);
            break;
        }
        // A film's track may deliver more than the input holds (a late
        // track's silence), so no bound on its size.
        vexlo::fuzz::CheckStream(stream);
        stream->Release();
    }
    vexlo::MemoryByteSource source(Copy(data, size));
    const auto inspected = vexlo::film::InspectFilmSource(source);
    vexlo::fuzz::Check(inspected.layout.has_value() != inspected.failure.has_value());
    return 0;
}
