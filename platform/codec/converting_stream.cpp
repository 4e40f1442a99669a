// Placeholder until the converting stream is written.
#include "../avi/stream_factories.h"
#include "../base/platform_error.h"

namespace vexlo {
HRESULT MakeConvertingStream(PAVISTREAM, const WAVEFORMATEX&, PAVISTREAM* stream) {
    *stream = nullptr;
    return Fail(AVIERR_NOCOMPRESSOR, ErrorCategory::Unsupported, "format conversion is not available yet");
}
}  // namespace vexlo
