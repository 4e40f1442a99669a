// Holding an AVI stream for the length of a test: the reference the stream
// was made with is released when the handle goes.
#pragma once

#include <memory>

#include "platform/avi/avifile.h"

namespace vexlo::test {

struct StreamReleaser {
    void operator()(IAVIStream* stream) const { AVIStreamRelease(stream); }
};
using StreamHandle = std::unique_ptr<IAVIStream, StreamReleaser>;

}  // namespace vexlo::test
