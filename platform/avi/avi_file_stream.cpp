// Placeholder until the AVI reader is written.
#include "../base/platform_error.h"
#include "stream_factories.h"

namespace vexlo {
HRESULT OpenAviFileAudioStream(const char*, PAVISTREAM* stream) {
    *stream = nullptr;
    return Fail(AVIERR_FILEOPEN, ErrorCategory::Unsupported, "the AVI reader is not available yet");
}
}  // namespace vexlo
