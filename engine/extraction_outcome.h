// What one extraction leaves for the front end that ran it, by value: whether
// the file was written, why not, the damage that was got over, and the boxes
// the engine showed on the way. The platform keeps the failure and the
// warnings per thread (platform_error.h); these functions take them on the
// thread that did the work, so a front end that runs the work on a thread of
// its own gets them back whole and keeps no side channel.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/extract_wave.h"
#include "platform/base/platform_error.h"

namespace vexlo {

struct ExtractionOutcome {
    bool written = false;
    std::uint64_t framesWritten = 0;       // sample frames in the file written (RunExtraction)
    std::optional<PlatformError> failure;  // why not, when not written and known
    std::vector<std::string> warnings;     // damage tolerated, in the order met
    std::vector<std::string> boxes;        // "caption: text" of each box asked for, in order
};

// ExtractWave with `request`'s six values, on the calling thread; the frames
// written are the engine's count (vexlo::engine::WrittenFrames()).
[[nodiscard]] ExtractionOutcome RunExtraction(const ExtractRequest& request);

// Any work on the calling thread that keeps the engine's contract (true when
// the file was written; the detail of a failure in LastPlatformError(),
// tolerated damage in the warnings): what an earlier extraction on this
// thread left is dropped first, then the work runs and its outcome is taken.
[[nodiscard]] ExtractionOutcome CollectExtraction(const std::function<bool()>& work);

}  // namespace vexlo
