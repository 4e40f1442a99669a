/*
 * Builds the failure by arithmetic alone: the limit divided by frame size and rate gives the
 * seconds that fit, and the mono and 8-bit choices are tested by recomputing the track's size with
 * only that one thing changed.
 */
#include "platform/base/result_too_large.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/wave_format_limits.h"

namespace vexlo {
namespace {

// "2 h 05 min 09 s"
std::string DurationText(std::int64_t seconds) {
    // For 7509 s: 7509 / 3600 = 2 h, 125 % 60 = 5 min, 7509 % 60 = 9 s.
    char text[48];
    std::snprintf(text, sizeof text, "%lld h %02lld min %02lld s",
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace

PlatformError ResultTooLargeFailure(std::int64_t frames, const WAVEFORMATEX& target,
                                    std::uint64_t maxResultBytes, int fittingRate) {
    const auto kMaxBytes = static_cast<std::int64_t>(maxResultBytes);
    const std::int64_t rate = target.nSamplesPerSec;
    const std::int64_t channels = target.nChannels;
    const std::int64_t sampleBytes = target.wBitsPerSample / 8;
    const std::int64_t frameBytes = target.nBlockAlign;
    // Rounded down to whole seconds; block size and rate must not be 0. A limit of 4000000000
    // bytes with 4-byte frames at 48000 Hz gives 20833 s.
    const std::int64_t fittingSeconds = kMaxBytes / frameBytes / rate;
    std::vector<std::string> fitting;
    // A mono frame takes one sample's bytes, an 8-bit frame one byte per channel; neither is
    // offered to a request that already has it.
    if (channels > 1 && frames * sampleBytes <= kMaxBytes) fitting.push_back("mono");
    if (sampleBytes > 1 && frames * channels <= kMaxBytes) fitting.push_back("8 bits");
    // A fitting rate helps if one is left above the lowest there is.
    if (fittingRate >= static_cast<int>(kMinSamplesPerSec))
        fitting.push_back("a rate of at most " + std::to_string(fittingRate) + " Hz");
    std::string would;
    // Three choices are joined as "A, B or C", two as "A or B"; with none the text stays empty and
    // the message ends at the seconds that fit.
    for (std::size_t i = 0; i < fitting.size(); ++i)
        would += (i == 0 ? "" : i + 1 == fitting.size() ? " or " : ", ") + fitting[i];
    std::string message = "the result would be " + std::to_string(frames * frameBytes) +
                          " bytes (" + DurationText(frames / rate) + " of " +
                          std::to_string(channels) + " channels, " +
                          std::to_string(target.wBitsPerSample) + " bits, " + std::to_string(rate) +
                          " Hz), more than a WAVE file holds (" + std::to_string(kMaxBytes) +
                          " bytes); with this request " + DurationText(fittingSeconds) + " fit";
    if (!would.empty()) message += "; the whole track fits with " + would;
    return PlatformError{ErrorCategory::Unsupported, std::nullopt, std::move(message),
                         ErrorReason::ResultTooLarge, fittingSeconds};
}

}  // namespace vexlo
