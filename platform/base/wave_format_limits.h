// The ranges of the audio format record's fields that the platform accepts,
// for sources and conversion targets alike, in one place. The record's sizes
// are in win_types.h beside the record.
#pragma once

#include "platform/base/win_types.h"

namespace vexlo {

// The most channels that FFmpeg's 64-bit channel masks can name; more is damage.
inline constexpr WORD kMaxChannels = 64;

// Sampling rates outside this range are no audio anyone recorded; a source
// that claims one would make the output absurdly long or the resampler crawl.
inline constexpr DWORD kMinSamplesPerSec = 1000;
inline constexpr DWORD kMaxSamplesPerSec = 1000000;

}  // namespace vexlo
