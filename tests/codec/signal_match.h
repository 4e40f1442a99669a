// Judging converted audio against a reference decode of the same input. Two
// decoders or resamplers never agree to the bit, so the comparison allows a
// small time offset and measures how far apart the signals are; silence,
// noise, a wrong rate, swapped channels or a wrong byte order all come out
// far below any threshold a correct conversion passes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexlo::test {

// The ffmpeg command line's output options for a reference conversion to
// `channels`, `rate` and `bits`. An 8-bit reference is rounded from float,
// as our conversions round: ffmpeg's own 16-to-8-bit step drops the low
// byte, half a step below the nearest value on average.
std::string PcmReferenceOptions(int channels, int rate, int bits);

// The fixture name's suffix for such a reference, so that a cached
// reference made another way is not taken for it.
std::string PcmReferenceName(int bits);

// Interleaved PCM (8-bit unsigned or 16-bit signed little-endian) as one
// vector of values in [-1, 1) per channel.
std::vector<std::vector<double>> Deinterleave(const std::vector<unsigned char>& data, int channels,
                                              int bitsPerSample);

struct ChannelMatch {
    double snrDb = 0;   // reference energy over difference energy, at the best lag
    int lagFrames = 0;  // output frame i matches reference frame i - lagFrames
};

// Finds the lag within ±maxLagFrames at which `output` is closest to
// `reference` and returns the signal-to-difference ratio there. The first
// and last `edgeFrames` of the reference are left out: resamplers differ
// most where the signal starts and stops.
ChannelMatch BestMatch(const std::vector<double>& reference, const std::vector<double>& output,
                       int maxLagFrames, int edgeFrames);

// One line per channel for failure messages.
std::string DescribeMatches(const std::vector<ChannelMatch>& matches);

// Matches each output channel with the same reference channel.
std::vector<ChannelMatch> MatchChannels(const std::vector<unsigned char>& reference,
                                        const std::vector<unsigned char>& output, int channels,
                                        int bitsPerSample, int maxLagFrames, int edgeFrames);

}  // namespace vexlo::test
