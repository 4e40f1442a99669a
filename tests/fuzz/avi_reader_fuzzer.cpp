// libFuzzer target for the AVI reader: the container parser on arbitrary
// bytes, then the stream's format read, size queries and data reads (whole,
// in pieces with small buffers, and by byte offset against the whole:
// stream_checks.h), for the first and the second audio track, and the file's description. Built
// with -DVEXLO_FUZZ=ON (tests/fuzz/CMakeLists.txt); scripts/fuzz-avi-reader.sh builds and runs it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/avi/avi_file_info.h"
#include "platform/avi/avi_file_stream.h"
#include "platform/avi/avi_stream.h"
#include "platform/avi/byte_source.h"
#include "tests/fuzz/stream_checks.h"

namespace {

std::vector<std::byte> Copy(const std::uint8_t* data, std::size_t size) {
    std::vector<std::byte> bytes(size);
    if (size > 0) std::memcpy(bytes.data(), data, size);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bool opened = false;
    for (std::uint32_t track = 0; track < 2; ++track) {
        PAVISTREAM stream = nullptr;
        if (vexlo::OpenAviAudioStreamFromSource(
                std::make_unique<vexlo::MemoryByteSource>(Copy(data, size)), &stream, track) != 0) {
            if (stream != nullptr) __builtin_trap();
            break;
        }
        opened = true;
        // No byte of the input is delivered twice.
        vexlo::fuzz::CheckStream(stream, size);
        stream->Release();
    }
    vexlo::MemoryByteSource source(Copy(data, size));
    const auto inspected = vexlo::InspectAviSource(source);
    if (inspected.info.has_value() != opened || inspected.failure.has_value() == opened)
        __builtin_trap();
    if (inspected.info) {
        for (const auto& track : inspected.info->audioTracks)
            if (track.byteCount > size) __builtin_trap();
    }
    return 0;
}
