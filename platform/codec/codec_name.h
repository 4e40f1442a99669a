// Names of codecs for listings, from FFmpeg's own tables. This header names
// nothing of FFmpeg's, so any room may include it.
#pragma once

#include <cstdint>

namespace vexlo::codec {

// FFmpeg's long name of the codec that libavformat's table of RIFF audio
// tags gives for a WAVE format tag ("Windows Media Audio 2"), or nullptr
// for a tag it does not know.
[[nodiscard]] const char* RiffTagCodecName(std::uint16_t formatTag);

}  // namespace vexlo::codec
