// Placeholder until the WAVE image stream is written.
#include "../avi/stream_factories.h"
#include "../base/platform_error.h"

namespace vexlo {
HRESULT MakeWaveImageStream(HGLOBAL, PAVISTREAM* stream) {
    *stream = nullptr;
    return Fail(AVIERR_UNSUPPORTED, ErrorCategory::Unsupported, "WAVE image streams are not available yet");
}
}  // namespace vexlo
