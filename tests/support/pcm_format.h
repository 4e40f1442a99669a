// The PCM format record for a channel count, rate and bit depth, with the
// block align and byte rate those imply: a conversion target in tests.
#pragma once

#include "platform/base/win_types.h"

namespace vexlo::test {

inline WAVEFORMATEX PcmFormat(WORD channels, DWORD samplesPerSec, WORD bitsPerSample) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = samplesPerSec;
    format.wBitsPerSample = bitsPerSample;
    format.nBlockAlign = static_cast<WORD>(channels * bitsPerSample / 8);
    format.nAvgBytesPerSec = format.nBlockAlign * samplesPerSec;
    return format;
}

}  // namespace vexlo::test
