// The failure of a result that does not fit a WAVE file, in the words the
// front ends read beneath their own: the result's size and form, how much of
// the track fits with this request, and which smaller request would take it
// whole. The dialog picks those choices out of the message, the command line
// shows it as the detail.
#pragma once

#include <cstdint>

#include "platform/base/platform_error.h"
#include "platform/base/win_types.h"

namespace vexlo {

// A result of `frames` frames in `target` is larger than `maxResultBytes`;
// `fittingRate` is the highest rate at which the whole track fits (0 when
// none does). Category Unsupported, reason ResultTooLarge with the seconds
// that fit.
[[nodiscard]] PlatformError ResultTooLargeFailure(std::int64_t frames, const WAVEFORMATEX& target,
                                                  std::uint64_t maxResultBytes, int fittingRate);

}  // namespace vexlo
